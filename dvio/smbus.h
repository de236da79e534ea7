// The SMBus engine in a local device's CR space: byte-level steps and the
// transaction built from them.
#ifndef DVIO_SMBUS_H
#define DVIO_SMBUS_H

#include "dvio.h"

typedef int bool_t;
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

typedef struct Smbus {
    unsigned int slave_;
    mfile* qdt_dev_;
    unsigned int address_width_;
    unsigned int address_;
    unsigned int data_width_;
    char* data_;  // borrowed from the caller, never freed here
    unsigned int command_;
    bool_t set_device_;
    bool_t set_slave_;
    bool_t set_command_;
    bool_t set_data_;
    bool_t set_data_width_;
    bool_t set_address_width_;
    bool_t debug_;
    bool_t i2c_was_enabled_;
    int cmd_;
} Smbus_t;

// Every poll of the engine gives up after this many reads (ETIMEDOUT).
enum { SMBUS_MAX_POLLS = 5000 };

int smbus_open(Smbus_t* smbus);
int smbus_close(Smbus_t* smbus);
int smbus_command(Smbus_t* smbus, unsigned int address_width, unsigned int address, unsigned int data_width,
                  unsigned int command, unsigned int read_write_cmd, char* data);
int transfer_byte(Smbus_t* smbus, unsigned int data, int control);
int recieve_byte(Smbus_t* smbus, int is_last, unsigned int* byte);
int generate_stop_for_write(Smbus_t* smbus);
int wait_until_bus_becomes_free(Smbus_t* smbus);
int test_end_of_transaction_by_the_bit_counter(Smbus_t* smbus);
int check_if_ack_or_nack(Smbus_t* smbus);
int smbus_tkz_execution(Smbus_t* smbus, mfile* mf, unsigned int address_width, unsigned int address,
                        unsigned int data_width, char* data, unsigned int command, int cmd);
int create_smbus(Smbus_t* smbus, char* qdt_dev);
int destroy_smbus(Smbus_t* smbus);
int set_slave_address(Smbus_t* smbus, unsigned int slave_address);
void wait(int length);

unsigned int str2hex(char* str);
int str2decimal(char* str);
unsigned int* str2LongHex(char* str, unsigned int width);

#endif
