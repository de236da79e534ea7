/*
 * Hands the command line to coretail_main and returns its exit status.
 */
#include "coretail.h"

int main(int argc, char** argv) { return coretail_main(argc, argv); }
