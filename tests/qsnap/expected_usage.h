// qsnap's usage text (visible options), written out by hand from the usage
// layout rules: 8-blank synopsis lines broken once they reach 40 columns, a
// 38-column option column, option descriptions broken at a blank 40 columns
// into a line, continuation lines under the description.
#ifndef TESTS_QSNAP_EXPECTED_USAGE_H
#define TESTS_QSNAP_EXPECTED_USAGE_H

static const char kExpectedUsage[] =
    "NAME\n"
    "    QSnap\n"
    "SYNOPSIS\n"
    "    QSnap\n"
    "        <-d|--device DeviceName> <--source ContextType>\n"
    "        [--gvmi Gvmi] [--qp ContextNumber]\n"
    "        <--dump DumpType> [--fi StartIndex]\n"
    "        [--num NumberOfItems] [--format Format]\n"
    "        [--address Address] [--size Size]\n"
    "        [-v|--version] [-h|--help] [--clear_semaphore]\n"
    "DESCRIPTION\n"
    "    QSnap\n"
    "        Veltrane QSnap Tool\n"
    "OPTIONS\n"
    "    QSnap\n"
    "        -d|--device DeviceName        : Device name\n"
    "        --source ContextType          : Type of context to dump. Options are:\n"
    "                                        Snd, Rcv, Cmp, Srq, Eqe, \n"
    "                                        ferrox :MCG, \n"
    "                                        norrel:MKC, SXDC, FullQp\n"
    "        --gvmi Gvmi                   : Guest VM ID (norrel only)\n"
    "        --qp ContextNumber            : context number to dump\n"
    "        --dump DumpType               : Dump Type. Options are: WQ, QP, WQ_QP, ALL_QPC, \n"
    "                                        ALL_VALID_QPNS, ICM\n"
    "        --fi StartIndex               : Index of first element to dump, (Default: \n"
    "                                        0)\n"
    "        --num NumberOfItems           : Number of elements to dump from buffer, (Default: \n"
    "                                        keep reading)\n"
    "        --format Format               : Output format: options are  : text, raw, \n"
    "                                        dw, (Default: text)\n"
    "        --address Address             : Memory Address\n"
    "        --size Size                   : Memory size in bytes\n"
    "        -v|--version                  : Show tool version and exit\n"
    "        -h|--help                     : Show usage\n"
    "        --clear_semaphore             : force clear semaphore\n";

// The hidden view: only the test options, and no description section.
static const char kExpectedHiddenUsage[] =
    "NAME\n"
    "    QSnap\n"
    "SYNOPSIS\n"
    "    QSnap\n"
    "        [-t|--ts ts] [--opcode opcode] \n"
    "OPTIONS\n"
    "    QSnap\n"
    "        -t|--ts ts                    : modify transport service\n"
    "        --opcode opcode               : modify opcode\n";

#endif // TESTS_QSNAP_EXPECTED_USAGE_H
