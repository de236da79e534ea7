// Register access by device name: the open-device handle `mfile`, CR word,
// block and buffer access, device enumeration, VPD, and the entry points of
// every transport (driver, remote server, in-band, I2C, switch OS).
//
// Calls return a byte count (4 for one word) or a small code; failures are
// reported through errno. A handle belongs to the caller that opened it and
// must not be used by two threads at once.
#ifndef DVIO_DVIO_H
#define DVIO_DVIO_H

#include <stdint.h>
#include <sys/types.h>

// Access type of a handle.
typedef enum MType_t {
    QDT_PCI = 0,
    QDT_PCICONF = 1,
    QDT_USB = 2,
    QDT_IB = 3,
    QDT_IF = 4,
    QDT_PPC = 5,
    QDT_USB_DIMAX = 6,
    QDT_VLTNOS = 7,
    QDT_DEV_I2C = 8
} MType;

// Offset form sent before the data on I2C paths; also the device generation.
typedef enum DType_t {
    QDT_TOLEK = 0,  // 2 bytes, most significant first
    QDT_QUIST = 1,  // 4 bytes, most significant first
    QDT_DIMM = 2,   // 1 byte
    QDT_NOADDR = 3  // no offset phase
} DType;

struct width2dtype {
    u_int8_t addr_width;
    DType dtype;
};
enum { WIDTH2DTYPE_ARR_LEN = 4 };
extern const struct width2dtype width2dtype_arr[WIDTH2DTYPE_ARR_LEN];

// Device-kind flags derived from a device name.
typedef enum Mdevs_t {
    MDEVS_TOLEK = 0x1,
    MDEVS_I2CM = 0x2,
    MDEVS_MEM = 0x4,
    MDEVS_QUIST_DDR = 0x8,
    MDEVS_QUIST_UAR = 0x10,
    MDEVS_QUIST_CR = 0x20,
    MDEVS_IF = 0x40,
    MDEVS_REM = 0x80,
    MDEVS_PPC = 0x100,
    MDEVS_DEV_I2C = 0x200,
    MDEVS_IB = 0x400,
    MDEVS_VLTN_OS = 0x800,
    MDEVS_QUIST = 0x38,
    MDEVS_ALL = -1
} Mdevs;

typedef enum proto_type { PT_TCP = 0, PT_UDP = 1 } proto_type_t;

typedef struct mib_private_t {
    int dummy;
} MIB_Private;

// Register access through the switch operating system; passed on unread.
typedef enum reg_access_t { REG_ACCESS_GET = 1, REG_ACCESS_SET = 2 } reg_access_t;

enum { DEV_INFO_NAME_LEN = 512 };

// One enumerated device.
typedef struct dev_info_t {
    Mdevs type;
    char dev_name[DEV_INFO_NAME_LEN];
    union {
        struct {
            u_int16_t domain;
            u_int8_t bus;
            u_int8_t dev;
            u_int8_t func;
            u_int16_t dev_id;
            u_int16_t vend_id;
            u_int32_t class_id;
            u_int16_t subsys_id;
            u_int16_t subsys_vend_id;
            char cr_dev[DEV_INFO_NAME_LEN];
            char conf_dev[DEV_INFO_NAME_LEN];
            char** net_devs;
            char** ib_devs;
        } pci;
        struct {
            u_int32_t TBD;
        } usb;
        struct {
            u_int32_t TBD;
        } ib;
        struct {
            u_int32_t TBD;
        } remote;
    };
} dev_info;

struct dvio_ops;

// One open device.
typedef struct mfile_t {
    MType tp;
    DType dtype;
    DType itype;
    int is_i2cm;
    int is_vm;
    u_int8_t i2c_slave;
    int fd;
    int sock;
    void* ptr;
    u_int32_t map_size;
    MIB_Private mib;
    void* ctx;
    u_int32_t i2c_RESERVED;
    Mdevs flags;
    u_int32_t vexor_wa_slot;
    int vexor_wa_last_op_write;
    u_int32_t vexor_wa_stat;
    u_int64_t vexor_wa_max_retries;
    u_int64_t vexor_wa_num_of_writes;
    u_int64_t vexor_wa_num_of_retry_writes;
    int server_ver_major;
    int server_ver_minor;
    u_int32_t proto_type;
    // Longest wait on the remote peer (connect, each reply), in
    // milliseconds; set at open.
    int rem_timeout_ms;
    dev_info* dinfo;
    // Operations of the transport chosen at open; every access dispatches here.
    const struct dvio_ops* ops;
} mfile;

// Opening and closing.
mfile* mopen(const char* name);
mfile* mopend(const char* name, DType dtype);
int mclose(mfile* mf);

// Word access.
int mread4(mfile* mf, u_int32_t offset, u_int32_t* value);
int mwrite4(mfile* mf, u_int32_t offset, u_int32_t value);

// Blocks and buffers.
int mread4_block(mfile* mf, u_int32_t offset, u_int32_t* data, int byte_len);
int mwrite4_block(mfile* mf, u_int32_t offset, u_int32_t* data, int byte_len);
int mread_buffer(mfile* mf, u_int32_t offset, u_int8_t* data, int byte_len);
int mwrite_buffer(mfile* mf, u_int32_t offset, u_int8_t* data, int byte_len);
int get_chunk_size(mfile* mf);

// I2C addressing, blocks and scan.
u_int8_t mset_i2c_slave(mfile* mf, u_int8_t new_i2c_slave);
int mget_i2c_slave(mfile* mf, u_int8_t* new_i2c_slave_p);
int mset_i2c_addr_width(mfile* mf, u_int8_t addr_width);
int mget_i2c_addr_width(mfile* mf, u_int8_t* addr_width);
int mread_i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data, int length);
int mwrite_i2cblock(mfile* mf, u_int8_t i2c_slave, u_int8_t addr_width, u_int32_t offset, void* data, int length);
int mread64(mfile* mf, u_int32_t offset, void* data, int length);
int mwrite64(mfile* mf, u_int32_t offset, void* data, int length);
int mi2c_detect(mfile* mf, u_int8_t* slv_arr);

// Enumeration.
int mdevices(char* buf, int len, int mask);
dev_info* mdevices_info(int mask, int* len);
void mdevices_info_destroy(dev_info* devs, int len);
int init_dev_info(mfile* mf, const char* dev_name, dev_info* devs, int len);
int mget_mdevs_flags(mfile* mf, u_int32_t* devs_flags);

// Name classification.
Mdevs get_device_flags(const char* name);
int find_quist(const char* name);

// VPD, reset, register-access datagrams.
int mvpd_read4(mfile* mf, u_int32_t offset, u_int8_t* value);
int mvpd_write4(mfile* mf, u_int32_t offset, u_int8_t* value);
int msw_reset(mfile* mf);
int maccess_reg_mad(mfile* mf, u_int8_t* data);
int maccess_reg_cmdif(mfile* mf, reg_access_t reg_access, void* reg_data, u_int32_t cmd_type);

// Switch operating system access (not available: every call fails).
int vos_open(const char* name, mfile* mf);
int vos_reg_access(mfile* mf, reg_access_t reg_access, void* reg_data, u_int32_t cmd_type);
int vos_close(mfile* mf);

// Write confirmation of Vexor-family adapters: 4 when the slot cleared,
// 0 when it gave up.
int vexor_wa_write_confirm_sem(mfile* mf, u_int32_t addr);

// Offset bytes of a dtype and the data after them; return the total length.
int prepare_i2c_buf(void* buf, DType dtype, u_int32_t offset);
int prepare_i2c_data(void* buf, DType dtype, u_int32_t offset, const void* data, int length);

// A forking accept loop on an ephemeral loopback port. Returns 0 in the
// child (connected to one peer) and -1 when setting up, accepting or
// forking fails.
int qdt_dummy(void);

// Remote register-access client.
int remote_open(const char* name, mfile* mf, DType dtype);
int writen(int fd, void* vptr, int nbytes, proto_type_t proto);
int writes(int fd, char* ptr, proto_type_t proto);
int reads(int fd, char* ptr, int maxlen, proto_type_t proto);

// In-band access.
int mib_open(const char* name, mfile* mf, int mad_init);
int mib_close(mfile* mf);
int mib_get_chunk_size(mfile* mf);
int mib_read4(mfile* mf, u_int32_t memory_address, u_int32_t* data);
int mib_write4(mfile* mf, u_int32_t memory_address, u_int32_t _data);
int mib_readblock(mfile* mf, unsigned int offset, u_int32_t* data, int length);
int mib_writeblock(mfile* mf, unsigned int offset, u_int32_t* data, int length);
int mib_swreset(mfile* mf);
int mib_acces_reg_mad(mfile* mf, u_int8_t* data);

#endif
