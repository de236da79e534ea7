// Name resolution, the handle's life, and the word, block and buffer calls
// that dispatch to the transport chosen at open.
#include "dvio.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "dvio_internal.h"
#include "dvio_ioctl.h"
#include "dvio_os.h"

// clang-format off
const struct width2dtype width2dtype_arr[WIDTH2DTYPE_ARR_LEN] = {
    {0, QDT_NOADDR},
    {1, QDT_DIMM},
    {2, QDT_TOLEK},
    {4, QDT_QUIST},
};
// clang-format on

namespace {

// Longest local device name accepted (the buffers it is copied into hold
// 512 bytes); a longer one is refused rather than cut.
constexpr size_t kMaxNameLen = 511;

bool contains(const char* s, const char* sub) { return strstr(s, sub) != nullptr; }

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// "lid-" followed by a number (base prefix) that ends the name or meets ','.
bool has_lid_number(const char* name) {
    const char* p = strstr(name, "lid-");
    if (!p) {
        return false;
    }
    p += 4;
    if (*p == '\0') {
        return false;
    }
    char* end = nullptr;
    // Base 0 reads "0x1f" as 31 and "017" as 15. For "lid-5,x" parsing stops at the comma, which
    // is accepted; for "lid-5x" it stops at the x and the name is refused.
    strtoul(p, &end, 0);
    return *end == '\0' || *end == ',';
}

enum class PciPrefix { None, Conf, Cr };

struct PciName {
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    PciPrefix prefix = PciPrefix::None;
};

// Tries the forms in order until one converts all its fields. "03:00.0" fails the four-field form,
// since '.' follows the second number where ':' is needed and sscanf returns 2; the three-field
// form then gives domain 0, bus 3, device 0, function 0. Domain, bus and device are read as
// hexadecimal, the function as decimal. *out is written only on a match.
bool parse_pci_name(const char* name, PciName* out) {
    struct Form {
        const char* fmt;
        int fields;
        PciPrefix prefix;
    };
    // clang-format off
    static const Form forms[] = {
        {"pci-%x:%x:%x.%u",     4, PciPrefix::None},
        {"%x:%x:%x.%u",         4, PciPrefix::None},
        {"pci-%x:%x.%u",        3, PciPrefix::None},
        {"%x:%x.%u",            3, PciPrefix::None},
        {"pciconf-%x:%x:%x.%u", 4, PciPrefix::Conf},
        {"pciconf-%x:%x.%u",    3, PciPrefix::Conf},
        {"pcicr-%x:%x:%x.%u",   4, PciPrefix::Cr},
        {"pcicr-%x:%x.%u",      3, PciPrefix::Cr},
    };
    // clang-format on
    for (const Form& f : forms) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (f.fields == 4) {
            if (sscanf(name, f.fmt, &a, &b, &c, &d) == 4) {
                *out = PciName{a, b, c, d, f.prefix};
                return true;
            }
        } else if (sscanf(name, f.fmt, &b, &c, &d) == 3) {
            *out = PciName{0, b, c, d, f.prefix};
            return true;
        }
    }
    return false;
}

bool list_has(char** list, const std::string& name) {
    for (char** p = list; p && *p; ++p) {
        if (name == *p) {
            return true;
        }
    }
    return false;
}

void free_name_list(char** list) {
    for (char** p = list; p && *p; ++p) {
        free(*p);
    }
    free(list);
}

// Releases memory only; descriptors are left to the transport's close, which mclose runs first.
// Both lists can be freed whatever the type of dinfo, because init_dev_info sets the two pointers
// to null before it fills them.
void free_handle(mfile* mf) {
    if (!mf) {
        return;
    }
    if (mf->dinfo) {
        free_name_list(mf->dinfo->pci.net_devs);
        free_name_list(mf->dinfo->pci.ib_devs);
        free(mf->dinfo);
    }
    free(mf);
}

mfile* fail_open(mfile* mf, int err) {
    free_handle(mf);
    errno = err;
    return nullptr;
}

u_int8_t default_i2c_slave(DType dtype) {
    u_int8_t slave = dtype == QDT_QUIST ? 0x48 : 0x5a;
    const char* env = getenv("DVIO_I2C_SLV");
    if (!env) {
        return slave;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(env, &end, 16);
    // The whole text must be a hexadecimal number within the 7-bit I2C address range: "48" gives
    // 0x48, while "80" (0x80) and "5ax" fall back to the default with a message.
    if (end == env || *end != '\0' || errno != 0 || v > 0x7f) {
        fprintf(stderr, "Failed to parse env var %s (%s). Ignoring\n", "DVIO_I2C_SLV", env);
        return slave;
    }
    return static_cast<u_int8_t>(v);
}

// Reverses the bytes of each whole word; one to three bytes left over at the end stay as they are.
// With byte_len 10 the words at 0 and 4 are swapped and bytes 8 and 9 are not. memcpy is used
// because data may have any alignment.
void swap_words(u_int8_t* data, int byte_len) {
    for (int i = 0; i + 4 <= byte_len; i += 4) {
        u_int32_t w;
        memcpy(&w, data + i, 4);
        w = __builtin_bswap32(w);
        memcpy(data + i, &w, 4);
    }
}

// Names resolved through the enumeration (a PCI address, an RDMA device
// or a network interface) become the device file they name; every other
// name stands as it is. 0, or an errno value.
int resolve_name(const char* name, std::string* resolved, dev_info* devs, int ndevs) {
    PciName pci;
    // An address contains ':', which transport_of would take for a remote name, so it has to be
    // turned into a device file here first.
    const bool is_pci = parse_pci_name(name, &pci);
    bool by_rdma = false, by_net = false;
    std::string rdma, net;
    if (!is_pci) {
        if (starts_with(name, "rdma-")) {
            by_rdma = true;
            rdma = name + 5;
        } else if (starts_with(name, "vtx4_") || starts_with(name, "vtx5_")) {
            by_rdma = true;
            rdma = name;
        } else if (starts_with(name, "net-")) {
            by_net = true;
            net = name + 4;
        }
    }

    *resolved = name;
    int err = 0;
    if (is_pci || by_rdma || by_net) {
        const dev_info* hit = nullptr;
        for (int i = 0; i < ndevs && !hit; ++i) {
            const dev_info& d = devs[i];
            // Only records of this type carry the address and device files that mdevices_info
            // fills in. Those fields are zero in the others, so a search for 0:0:0.0 would match
            // them without this test.
            if (d.type != MDEVS_QUIST_CR) {
                continue;
            }
            if (is_pci) {
                if (d.pci.domain == pci.domain && d.pci.bus == pci.bus && d.pci.dev == pci.dev &&
                    d.pci.func == pci.func) {
                    hit = &d;
                }
            } else if (by_rdma ? list_has(d.pci.ib_devs, rdma) : list_has(d.pci.net_devs, net)) {
                hit = &d;
            }
        }
        if (!hit) {
            err = ENOENT;
        } else if (is_pci && pci.prefix == PciPrefix::Conf) {
            *resolved = hit->pci.conf_dev;
        } else if (is_pci && pci.prefix == PciPrefix::Cr) {
            *resolved = hit->pci.cr_dev;
        } else {
            *resolved = hit->dev_name;
        }
        // A matched function may lack the device file asked for: "pciconf-03:00.0" finds its
        // record, but conf_dev is empty when the enumeration saw only the CR device.
        if (!err && resolved->empty()) {
            err = ENOENT;
        }
    }
    return err;
}

// Which transport serves a device name: the first row whose text the name
// contains. A transport is one file with its operations (their open
// included) and one row here.
struct TransportRow {
    // Order matters where one text contains another: "pciconf" stands before "pci" and "Pubrix"
    // before "ubrix", or the shorter text would catch the longer names. ":" comes first so that a
    // remote name goes to the remote transport whatever device it names after the comma.
    const char* text;
    const dvio_ops* ops;
};

// clang-format off
const TransportRow kTransports[] = {
    {":",           &dvio_remote_ops},   // HOST:PORT,DEVICE
    {"ibdr-",       &dvio_ib_ops},       // in-band, by directed route
    {"lid-",        &dvio_ib_ops},       // in-band, by LID ("iblid-" too)
    {"lid_noinit-", &dvio_ib_ops},       // the same without initialising the library
    {"vltnsw-",     &dvio_vltnos_ops},
    {"pciconf",     &dvio_pciconf_ops},
    {"pci",         &dvio_pci_ops},
    {"Pubrix",      &dvio_pubrix_ops},
    {"ubrix",       &dvio_usb_ops},
    {"mif",         &dvio_if_ops},
    {"dev-i2c",     &dvio_dev_i2c_ops},
    {"ppc",         &dvio_ppc_ops},
};
// clang-format on

const dvio_ops* transport_of(const char* dev) {
    for (const TransportRow& row : kTransports) {
        if (contains(dev, row.text)) {
            return row.ops;
        }
    }
    return nullptr;
}

}  // namespace

// ---- helpers shared by the transports ----

int dvio_fail(int err) {
    errno = err;
    return -1;
}

// Reads a chunk one word at a time. It goes back through mread4, so the handle's read4 must not
// itself be built on this function. A failure at any word returns -1 for the whole chunk, though
// earlier words are already in data.
int dvio_chunk_by_words_read(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    if (len % 4) {
        return dvio_fail(EINVAL);
    }
    for (int i = 0; i < len / 4; ++i) {
        if (mread4(mf, offset + 4 * i, data + i) != 4) {
            return -1;
        }
    }
    return len;
}

// As for the read, -1 does not mean that nothing happened: the words before the failing one have
// already been written to the device.
int dvio_chunk_by_words_write(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    if (len % 4) {
        return dvio_fail(EINVAL);
    }
    for (int i = 0; i < len / 4; ++i) {
        if (mwrite4(mf, offset + 4 * i, data[i]) != 4) {
            return -1;
        }
    }
    return len;
}

// The public calls go through ops without testing its entries for null, so an operation that a
// transport does not support still needs a function. These stubs ignore their arguments and differ
// in signature and in the errno they report.
int dvio_refuse_eopnotsupp_read4(mfile*, u_int32_t, u_int32_t*) { return dvio_fail(EOPNOTSUPP); }
int dvio_refuse_eopnotsupp_write4(mfile*, u_int32_t, u_int32_t) { return dvio_fail(EOPNOTSUPP); }
int dvio_refuse_eperm_chunk(mfile*, u_int32_t, u_int32_t*, int) { return dvio_fail(EPERM); }
int dvio_refuse_eopnotsupp_chunk(mfile*, u_int32_t, u_int32_t*, int) { return dvio_fail(EOPNOTSUPP); }
int dvio_refuse_eopnotsupp_i2c(mfile*, u_int32_t, void*, int) { return dvio_fail(EOPNOTSUPP); }
int dvio_refuse_ecanceled_i2c(mfile*, u_int32_t, void*, int) { return dvio_fail(ECANCELED); }
int dvio_refuse_eperm_i2c(mfile*, u_int32_t, void*, int) { return dvio_fail(EPERM); }
int dvio_refuse_enosys_detect(mfile*, u_int8_t*) { return dvio_fail(ENOSYS); }
int dvio_chunk_size_fixed4(mfile*) { return 4; }
int dvio_close_fd(mfile* mf) { return dvio_os().close(mf->fd); }

int dvio_open_driver_file(mfile* mf, const char* dev, DType dtype, MType tp) {
    mf->tp = tp;
    mf->dtype = dtype;
    mf->i2c_slave = default_i2c_slave(dtype);
    // find_quist is false for names with 21108 or 47396, and the second test brings "zv47396"
    // back: a "zv21108" name gets QDT_TOLEK, a "zv47396" name QDT_QUIST.
    mf->itype = (find_quist(dev) || contains(dev, "zv47396")) ? QDT_QUIST : QDT_TOLEK;
    mf->fd = dvio_os().open(dev, QDT_OPEN_FLAGS, 0);
    if (mf->fd < 0) {
        return -1;
    }
    mf->is_vm = 1;
    return 0;
}

// ---- names ----

int find_quist(const char* name) { return !contains(name, "21108") && !contains(name, "47396"); }

// Collects a flag for each rule the name meets, so the result may be a combination.
// "zv21108_pciconf0" gives MDEVS_TOLEK | MDEVS_QUIST_CR, 0x21, because the "_pciconf" test does
// not look at quist, while "zv21108_pci_cr0" gives only MDEVS_TOLEK. A name that meets no rule
// gives 0 and is left out of the enumeration.
Mdevs get_device_flags(const char* name) {
    int f = 0;
    const bool quist = find_quist(name);
    if (contains(name, "zv21108")) f |= MDEVS_TOLEK;
    if (contains(name, "dorl") || contains(name, "dorsel") || contains(name, "ubrix") || contains(name, "i2cm"))
        f |= MDEVS_I2CM;
    if (contains(name, "vtop")) f |= MDEVS_MEM;
    if (contains(name, "pci_ddr") && quist) f |= MDEVS_QUIST_DDR;
    if (contains(name, "pci_uar") && quist) f |= MDEVS_QUIST_UAR;
    if ((contains(name, "pci_cr") && quist) || contains(name, "_pciconf")) f |= MDEVS_QUIST_CR;
    if (contains(name, "mif")) f |= MDEVS_IF;
    if (contains(name, ":")) f |= MDEVS_REM;
    if (contains(name, "ppc")) f |= MDEVS_PPC;
    if (contains(name, "dev-i2c")) f |= MDEVS_DEV_I2C;
    if (contains(name, "ibdr-") || has_lid_number(name)) f |= MDEVS_IB;
    if (contains(name, "vltnsw-")) f |= MDEVS_VLTN_OS;
    return static_cast<Mdevs>(f);
}

// ---- opening and closing ----

mfile* mopen(const char* name) { return mopend(name, QDT_QUIST); }

// Works in a fixed order: enumerate, resolve the name, choose the transport, prepare the handle,
// run the transport's open, attach the record. Once the device array exists, each failure exit
// destroys it first and sets errno last, since the cleanup may change errno.
mfile* mopend(const char* name, DType dtype) {
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    if (strlen(name) > kMaxNameLen) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Every open enumerates the devices, whatever the name: the name may
    // be resolved through them, and a driver device takes its record.
    int ndevs = 0;
    // The mask covers all the single-bit flags, the highest being 0x800. A system without matching
    // devices still gives a non-null array; null means that memory ran out.
    dev_info* devs = mdevices_info(0xffffff, &ndevs);
    if (!devs) {
        errno = ENOMEM;
        return nullptr;
    }
    std::string dev;
    if (int err = resolve_name(name, &dev, devs, ndevs)) {
        mdevices_info_destroy(devs, ndevs);
        errno = err;
        return nullptr;
    }
    const dvio_ops* ops = transport_of(dev.c_str());
    mfile* mf = ops ? static_cast<mfile*>(calloc(1, sizeof(mfile))) : nullptr;
    if (!mf) {
        mdevices_info_destroy(devs, ndevs);
        errno = ops ? ENOMEM : ENOENT;
        return nullptr;
    }
    // 0 is a valid descriptor, so the zeroed field must become -1 before the open: mvpd_read4,
    // msw_reset and others refuse a handle with any other value.
    mf->sock = -1;
    // Taken from the resolved name: "03:00.0" itself would be flagged MDEVS_REM for its colon.
    mf->flags = get_device_flags(dev.c_str());
    mf->ops = ops;
    // The transport must copy any part of the name it wants to keep, because dev is gone once
    // mopend returns. Its close is not called after a failed open, so the open has to release what
    // it acquired.
    if (ops->open(mf, dev.c_str(), dtype) != 0) {
        const int err = errno;
        mdevices_info_destroy(devs, ndevs);
        return fail_open(mf, err);
    }
    // A driver device keeps its enumeration record (its PCI address and
    // RDMA devices); a device the enumeration did not list has none.
    (void)init_dev_info(mf, dev.c_str(), devs, ndevs);
    mdevices_info_destroy(devs, ndevs);
    return mf;
}

// The handle is freed even when the transport's close fails, so it must not be used again whatever
// the return value is.
int mclose(mfile* mf) {
    if (!mf) {
        errno = EINVAL;
        return -1;
    }
    int rc = mf->ops ? mf->ops->close(mf) : 0;
    free_handle(mf);
    return rc;
}

// ---- word access ----

int mread4(mfile* mf, u_int32_t offset, u_int32_t* value) {
    if (!mf || !value || !mf->ops) {
        return dvio_fail(EINVAL);
    }
    if (offset & 3) {
        return dvio_fail(EINVAL);
    }
    return mf->ops->read4(mf, offset, value);
}

int mwrite4(mfile* mf, u_int32_t offset, u_int32_t value) {
    if (!mf || !mf->ops) {
        return dvio_fail(EINVAL);
    }
    if (offset & 3) {
        return dvio_fail(EINVAL);
    }
    return mf->ops->write4(mf, offset, value);
}

// ---- blocks and buffers ----

int get_chunk_size(mfile* mf) {
    // A null handle gives 4 rather than an error because the block calls ask for the size before
    // walk_block checks the handle and reports EINVAL.
    if (!mf || !mf->ops) {
        return 4;
    }
    return mf->ops->chunk_size(mf);
}

namespace {

// Splits a transfer into pieces of at most chunk bytes. With 100 bytes and chunk 64 the pieces are
// 64 and 36, the second at offset + 64 and 16 words into data. Returns the bytes in completed
// pieces, so a short count or 0 signals a device error and -1 only bad arguments.
int walk_block(mfile* mf, u_int32_t offset, u_int32_t* data, int byte_len, int chunk, bool write) {
    if (!mf || !mf->ops || byte_len < 0 || (byte_len > 0 && !data)) {
        return dvio_fail(EINVAL);
    }
    if (chunk <= 0) {
        chunk = 4;
    }
    int done = 0;
    while (done < byte_len) {
        int piece = byte_len - done < chunk ? byte_len - done : chunk;
        // Pieces are whole multiples of 4 bytes until the last one, so the
        // word index stays exact.
        u_int32_t* p = data + done / 4;
        int rc = write ? mf->ops->write_chunk(mf, offset + done, p, piece)
                       : mf->ops->read_chunk(mf, offset + done, p, piece);
        // A partly finished piece is not counted. With 6 bytes in chunks of 4 the pieces are 4 and
        // 2; dvio_chunk_by_words_read refuses the 2, so the result is 4.
        if (rc != piece) {
            break;
        }
        done += piece;
    }
    return done;
}

}  // namespace

int mread4_block(mfile* mf, u_int32_t offset, u_int32_t* data, int byte_len) {
    return walk_block(mf, offset, data, byte_len, get_chunk_size(mf), false);
}

int mwrite4_block(mfile* mf, u_int32_t offset, u_int32_t* data, int byte_len) {
    int chunk = get_chunk_size(mf);
    // This access type writes in 64-byte pieces whatever chunk size it reports, while reads keep
    // the reported size. mf is tested here because walk_block has not checked it yet.
    if (mf && mf->sock == -1 && mf->tp == QDT_USB_DIMAX) {
        chunk = 64;
    }
    return walk_block(mf, offset, data, byte_len, chunk, true);
}

int mread_buffer(mfile* mf, u_int32_t offset, u_int8_t* data, int byte_len) {
    if (byte_len > 0 && ((uintptr_t)data & 3)) {
        // Reads land in whole words; go through an aligned copy.
        std::string tmp(static_cast<size_t>(byte_len) + 4, '\0');
        // The four spare bytes cover the rounding up, which moves the pointer by at most 3: 0x1001
        // becomes 0x1004.
        u_int32_t* aligned =
            reinterpret_cast<u_int32_t*>((reinterpret_cast<uintptr_t>(&tmp[0]) + 3) & ~static_cast<uintptr_t>(3));
        int rc = mread4_block(mf, offset, aligned, byte_len);
        memcpy(data, aligned, byte_len);
        // The swap covers all byte_len bytes, not just the rc that arrived. After a short read
        // only the first rc bytes are meaningful, and the rest of data has lost its earlier
        // contents.
        swap_words(data, byte_len);
        return rc;
    }
    int rc = mread4_block(mf, offset, reinterpret_cast<u_int32_t*>(data), byte_len);
    if (byte_len > 0) {
        swap_words(data, byte_len);
    }
    return rc;
}

int mwrite_buffer(mfile* mf, u_int32_t offset, u_int8_t* data, int byte_len) {
    if (byte_len > 0) {
        // The caller's buffer is left swapped: callers rely on it.
        swap_words(data, byte_len);
    }
    if (byte_len > 0 && ((uintptr_t)data & 3)) {
        std::string tmp(static_cast<size_t>(byte_len) + 4, '\0');
        u_int32_t* aligned =
            reinterpret_cast<u_int32_t*>((reinterpret_cast<uintptr_t>(&tmp[0]) + 3) & ~static_cast<uintptr_t>(3));
        memcpy(aligned, data, byte_len);
        int rc = mwrite4_block(mf, offset, aligned, byte_len);
        // Copies back what the block write left in the copy, so that data ends up as on the
        // aligned path, where the transport works on it directly.
        memcpy(data, aligned, byte_len);
        return rc;
    }
    return mwrite4_block(mf, offset, reinterpret_cast<u_int32_t*>(data), byte_len);
}

// ---- other calls ----

int mget_mdevs_flags(mfile* mf, u_int32_t* devs_flags) {
    if (!mf || !devs_flags) {
        errno = EINVAL;
        return 1;
    }
    *devs_flags = static_cast<u_int32_t>(mf->flags);
    return 0;
}

// Returns 0 on success, not a byte count, 2 for a null argument and -1 for other failures. Only a
// local handle of type QDT_PCICONF passes, since the request goes straight to its descriptor by
// ioctl.
int mvpd_read4(mfile* mf, u_int32_t offset, u_int8_t* value) {
    if (!mf || !value) {
        errno = EINVAL;
        return 2;
    }
    if (mf->sock != -1 || mf->tp != QDT_PCICONF) {
        return dvio_fail(EPERM);
    }
    qdt_vpd_read4_st rec = {offset, 0, 0};
    int rc = dvio_os().ioctl(mf->fd, QDT_VPD_READ4, &rec);
    if (rc < 0) {
        syslog(LOG_ERR, "LIBDVIO: VPD_READ IOCTL failed [%d]", rc);
        return -1;
    }
    memcpy(value, &rec.data, 4);
    return 0;
}

int mvpd_write4(mfile* mf, u_int32_t offset, u_int8_t* value) {
    if (!mf || !value) {
        errno = EINVAL;
        return 2;
    }
    if (mf->sock != -1 || mf->tp != QDT_PCICONF) {
        return dvio_fail(EPERM);
    }
    qdt_vpd_write4_st rec = {offset, 0, 0};
    memcpy(&rec.data, value, 4);
    int rc = dvio_os().ioctl(mf->fd, QDT_VPD_WRITE4, &rec);
    if (rc < 0) {
        syslog(LOG_ERR, "LIBDVIO: VPD_WRITE IOCTL failed [%d]", rc);
        return -1;
    }
    return 0;
}

// A null handle is reported as EPERM here, like a wrong transport; maccess_reg_mad separates the
// two and gives EINVAL for null.
int msw_reset(mfile* mf) {
    if (!mf || mf->sock != -1 || mf->tp != QDT_IB) {
        return dvio_fail(EPERM);
    }
    return mib_swreset(mf);
}

int maccess_reg_mad(mfile* mf, u_int8_t* data) {
    if (!mf || !data) {
        return dvio_fail(EINVAL);
    }
    if (mf->sock != -1 || mf->tp != QDT_IB) {
        return dvio_fail(EPERM);
    }
    return mib_acces_reg_mad(mf, data);
}

int maccess_reg_cmdif(mfile* mf, reg_access_t reg_access, void* reg_data, u_int32_t cmd_type) {
    if (!mf || !reg_data) {
        return dvio_fail(EINVAL);
    }
    return vos_reg_access(mf, reg_access, reg_data, cmd_type);
}

int qdt_dummy(void) {
    // Ignoring SIGCHLD makes the system discard finished children, so the loop needs no wait. The
    // setting applies to the whole process and remains after the return.
    signal(SIGCHLD, SIG_IGN);
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    if (ls < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || listen(ls, 1) < 0) {
        close(ls);
        return -1;
    }
    for (;;) {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int c = accept(ls, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (c < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(ls);
            return -1;
        }
        pid_t pid = fork();
        if (pid < 0) {
            close(c);
            close(ls);
            return -1;
        }
        if (pid == 0) {
            close(ls);
            char host[NI_MAXHOST];
            getnameinfo(reinterpret_cast<sockaddr*>(&peer), plen, host, sizeof host, nullptr, 0, 0);
            return 0;
        }
        // Without this the parent would hold a descriptor for every connection it handed to a
        // child, and a peer would not see its connection end when the child exits.
        close(c);
    }
}
