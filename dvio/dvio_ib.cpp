// In-band register access: CR words over vendor-specific management
// datagrams or subnet-management packets, sent from a local adapter port
// through the management-datagram library, which is loaded at run time.
#include "dvio_ib.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dvio_internal.h"

namespace {

constexpr u_int32_t kCrAttr = 0x50;
constexpr u_int32_t kSmpCrAttr = 0xff50;
constexpr u_int32_t kRegAccessAttr = 0xff52;
constexpr u_int32_t kVendorClass = 0x09;
constexpr u_int32_t kResetClass = 0x0a;
constexpr u_int32_t kResetAttr = 0x12;
constexpr u_int32_t kOui = 0x1405;
constexpr u_int32_t kNodeInfoAttr = 0x11;
constexpr u_int32_t kSwitchInfoAttr = 0x12;
constexpr int kVsDataSize = 232;  // vendor-specific MAD data field
constexpr int kSmpDataSize = 64;  // SMP data field
// With the 8-byte key in front this fills the data field exactly: 8 + 56 * 4 = 232.
constexpr int kVsMaxDwords = 56;
// The same sum for the smaller field: 8 + 14 * 4 = 64.
constexpr int kSmpMaxDwords = 14;
constexpr int kMethodGet = 1;
constexpr int kMethodSet = 2;
constexpr int kDefaultResetDelay = 15;

// Declared apart from its definition because GCC does not take the attribute on a definition. It
// makes the compiler check the arguments against the format.
void ib_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes to stdout, not stderr, and adds the newline itself, so formats passed in should have
// none.
void ib_error(const char* fmt, ...) {
    fputs("-E- ibvsmad : ", stdout);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
}

// Yields null both for a null handle and for one that mib_close has emptied, so callers test the
// result alone.
ibvs_mad* ctx_of(mfile* mf) { return mf ? static_cast<ibvs_mad*>(mf->ctx) : nullptr; }

// Packs address and count into the attribute modifier: address bits 23 to 16 on top, then the
// count, then address bits 15 to 0. One dword at 0xf0014 gives 0x0f010014. Address bits above 23
// are dropped. The SMP form has six bits for the count, enough for its limit of 14.
u_int32_t cr_modifier(u_int32_t addr, u_int8_t dwords, bool smp) {
    u_int32_t count = smp ? (dwords & 0x3fu) : dwords;
    return ((addr >> 16) & 0xffu) << 24 | count << 16 | (addr & 0xffffu);
}

// Stores byte by byte, so neither the host's byte order nor the alignment of p matters.
void put_be32(u_int8_t* p, u_int32_t v) {
    p[0] = static_cast<u_int8_t>(v >> 24);
    p[1] = static_cast<u_int8_t>(v >> 16);
    p[2] = static_cast<u_int8_t>(v >> 8);
    p[3] = static_cast<u_int8_t>(v);
}

// The casts come before the shifts because a byte would otherwise be promoted to a signed int,
// which a shift by 24 can overflow.
u_int32_t get_be32(const u_int8_t* p) {
    return static_cast<u_int32_t>(p[0]) << 24 | static_cast<u_int32_t>(p[1]) << 16 | static_cast<u_int32_t>(p[2]) << 8 |
           p[3];
}

void put_be64(u_int8_t* p, u_int64_t v) {
    put_be32(p, static_cast<u_int32_t>(v >> 32));
    put_be32(p + 4, static_cast<u_int32_t>(v));
}

// Closes the port before the library, since the closing function lives in that library. Both
// pointers are cleared, and it copes with an open that got only part of the way.
void unload(ibvs_mad* h) {
    if (h->srcport && h->mad_rpc_close_port) {
        h->mad_rpc_close_port(h->srcport);
    }
    h->srcport = nullptr;
    if (h->dl_handle) {
        dlclose(h->dl_handle);
    }
    h->dl_handle = nullptr;
}

// Frees everything an open acquired so far; returns -1 with `err`.
int fail_open(ibvs_mad* h, char* name_copy, int err) {
    unload(h);
    free(h);
    free(name_copy);
    errno = err;
    return -1;
}

// Accepts a string only if all of it is a number: "12x", an empty string and a null pointer fail.
// errno is cleared first so that an overflow reported by strtoull can be told from an older error.
// *out is written on success only.
bool parse_ulong(const char* s, int base, unsigned long long* out) {
    if (!s || !*s) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, base);
    if (*end != '\0' || errno != 0) {
        return false;
    }
    *out = v;
    return true;
}

// data carries the request and receives the answer, so it must span the whole kVsDataSize field
// even when little of it is used.
int send_vendor(ibvs_mad* h, u_int8_t* data, unsigned mgmt_class, unsigned method, unsigned attr, unsigned mod) {
    ib_vendor_call_t call;
    memset(&call, 0, sizeof call);
    call.method = method;
    call.mgmt_class = mgmt_class;
    call.attrid = attr;
    call.mod = mod;
    call.oui = kOui;
    call.timeout = 0;
    return h->ib_vendor_call_via(data, &h->portid, &call, h->srcport) ? 0 : -1;
}

}  // namespace

// Binds all the library functions or none. On failure the reason is printed and errno is EINVAL,
// which mib_open passes on to its caller.
int process_dynamic_linking(ibvs_mad* ivm, int mad_init) {
    (void)mad_init;
    ivm->dl_handle = dlopen("libibmad.so.5", RTLD_LAZY);
    if (!ivm->dl_handle) {
        const char* err = dlerror();
        ib_error("%s", err ? err : "can't load libibmad.so.5");
        errno = EINVAL;
        return -1;
    }
    struct Sym {
        const char* name;
        void** slot;
    };
    // Pairs each symbol with the member that receives it. A further library function needs a row
    // here as well as a member, or its pointer stays null.
    const Sym syms[] = {
        {"mad_rpc_open_port", reinterpret_cast<void**>(&ivm->mad_rpc_open_port)},
        {"mad_rpc_close_port", reinterpret_cast<void**>(&ivm->mad_rpc_close_port)},
        {"ib_vendor_call_via", reinterpret_cast<void**>(&ivm->ib_vendor_call_via)},
        {"ib_resolve_portid_str_via", reinterpret_cast<void**>(&ivm->ib_resolve_portid_str_via)},
        {"smp_query_via", reinterpret_cast<void**>(&ivm->smp_query_via)},
        {"smp_set_via", reinterpret_cast<void**>(&ivm->smp_set_via)},
        {"mad_rpc_set_retries", reinterpret_cast<void**>(&ivm->mad_rpc_set_retries)},
        {"mad_rpc_set_timeout", reinterpret_cast<void**>(&ivm->mad_rpc_set_timeout)},
        {"mad_get_field", reinterpret_cast<void**>(&ivm->mad_get_field)},
        {"portid2str", reinterpret_cast<void**>(&ivm->portid2str)},
        {"ibdebug", reinterpret_cast<void**>(&ivm->ibdebug)},
    };
    // Discards any older message. The loop judges dlsym by dlerror, so a leftover message would
    // look like a missing symbol.
    dlerror();
    for (const Sym& s : syms) {
        *s.slot = dlsym(ivm->dl_handle, s.name);
        const char* err = dlerror();
        if (err) {
            ib_error("%s", err);
            // Leave nothing bound to a library about to go away.
            dlclose(ivm->dl_handle);
            // Cleared so that the unload call in fail_open does not close the library a second
            // time.
            ivm->dl_handle = nullptr;
            for (const Sym& t : syms) {
                *t.slot = nullptr;
            }
            errno = EINVAL;
            return -1;
        }
    }
    return 0;
}

// Asks the target for its node information and compares vendor and device id. Both have to match.
// A query that fails counts as no support, so the transport picked by the address prefix stays in
// force.
int is_smp_crspace_supported(ibvs_mad* h) {
    u_int8_t buf[kSmpDataSize];
    memset(buf, 0, sizeof buf);
    if (!h->smp_query_via(buf, &h->portid, kNodeInfoAttr, 0, 0, h->srcport)) {
        return 0;
    }
    u_int32_t devid = h->mad_get_field(buf, 0, IB_NODE_DEVID_F);
    u_int32_t vendid = h->mad_get_field(buf, 0, IB_NODE_VENDORID_F);
    return (vendid == 0x2c9 || vendid == 0xf45214) && (devid == 0xc738 || devid == 0x1011);
}

// Reads bit 3 of byte 16 of the switch information: 0x08 there gives 1. A failed query gives 0, so
// mib_swreset treats such a node as not managed.
int is_node_managed(ibvs_mad* h) {
    u_int8_t buf[kSmpDataSize];
    memset(buf, 0, sizeof buf);
    if (!h->smp_query_via(buf, &h->portid, kSwitchInfoAttr, 0, 0, h->srcport)) {
        return 0;
    }
    return (buf[16] >> 3) & 1;
}

// Carries out one CR access and returns 0, or all ones on failure. On both paths the first 8 bytes
// are the key and the dwords follow, big-endian on the wire and host order in data. use_smp
// decides between the SMP and the vendor-class path, whose limits differ.
u_int64_t ibvsmad_craccess_rw(ibvs_mad* h, u_int32_t memory_address, int method, u_int8_t num_of_dwords,
                              u_int32_t* data) {
    const u_int64_t kFail = ~static_cast<u_int64_t>(0);
    if (!h || !data) {
        return kFail;
    }
    u_int8_t buf[kVsDataSize];
    memset(buf, 0, sizeof buf);
    put_be64(buf, h->vkey);
    if (h->use_smp) {
        // Checked before the dwords are copied: a 15th would end at byte 68, past the 64 that an
        // SMP carries.
        if (num_of_dwords > kSmpMaxDwords) {
            ib_error("size is too big, maximum number of dwords is %d", kSmpMaxDwords);
            errno = EINVAL;
            return kFail;
        }
        if (method == kMethodSet) {
            for (int i = 0; i < num_of_dwords; ++i) put_be32(buf + 8 + 4 * i, data[i]);
        }
        const u_int32_t mod = cr_modifier(memory_address, num_of_dwords, true);
        u_int8_t* rc = method == kMethodGet ? h->smp_query_via(buf, &h->portid, kSmpCrAttr, mod, 0, h->srcport)
                                            : h->smp_set_via(buf, &h->portid, kSmpCrAttr, mod, 0, h->srcport);
        if (!rc) {
            return kFail;
        }
        // The library puts the answer in the request's buffer, so the dwords are taken from the
        // same offset 8.
        if (method == kMethodGet) {
            for (int i = 0; i < num_of_dwords; ++i) data[i] = get_be32(buf + 8 + 4 * i);
        }
        return 0;
    }
    // A 57th dword would end at byte 236, beyond the 232-byte buffer.
    if (num_of_dwords > kVsMaxDwords) {
        ib_error("size (%d) is too big, maximum num of dwords is %d", num_of_dwords, kVsMaxDwords);
        errno = EINVAL;
        return kFail;
    }
    if (method == kMethodSet) {
        for (int i = 0; i < num_of_dwords; ++i) put_be32(buf + 8 + 4 * i, data[i]);
    }
    if (send_vendor(h, buf, kVendorClass, static_cast<unsigned>(method), kCrAttr,
                    cr_modifier(memory_address, num_of_dwords, false)) != 0) {
        return kFail;
    }
    // A write's answer is the device's, not the caller's data: only reads
    // hand dwords back.
    if (method == kMethodGet) {
        for (int i = 0; i < num_of_dwords; ++i) data[i] = get_be32(buf + 8 + 4 * i);
    }
    return 0;
}

// Parses the address, loads the library, opens the local port, resolves the target and then
// settles the transport. The context is attached to the handle as the last step, so a failed open
// leaves mf->ctx unchanged.
int mib_open(const char* name, mfile* mf, int mad_init) {
    if (!name || !mf) {
        return dvio_fail(EINVAL);
    }
    // Zeroed memory matters: unload tells from null pointers what has not been acquired yet.
    ibvs_mad* h = static_cast<ibvs_mad*>(calloc(1, sizeof(ibvs_mad)));
    if (!h) {
        ib_error("can't allocate ibvsmad_mfile");
        return dvio_fail(ENOMEM);
    }
    // The parsing below cuts the string in place at its commas, which must not alter the caller's
    // name.
    char* copy = strdup(name);
    if (!copy) {
        free(h);
        return dvio_fail(ENOMEM);
    }

    struct Prefix {
        const char* text;
        MAD_DEST dest;
        int use_smp;
    };
    static const Prefix prefixes[] = {
        {"ibdr-", IB_DEST_DRPATH, 1},
        {"iblid-", IB_DEST_LID, 1},
        {"lid_noinit-", IB_DEST_LID, 0},
        {"lid-", IB_DEST_LID, 0},
    };
    const Prefix* pre = nullptr;
    for (const Prefix& p : prefixes) {
        // Matched at the start of the string, so "iblid-" is not mistaken for "lid-". No entry is
        // a prefix of another, and their order is therefore free.
        if (strncmp(copy, p.text, strlen(p.text)) == 0) {
            pre = &p;
            break;
        }
    }
    if (!pre) {
        ib_error("Bad device argument for inband access");
        return fail_open(h, copy, EINVAL);
    }
    h->use_smp = pre->use_smp;
    char* dest = copy + strlen(pre->text);
    char* adapter = nullptr;
    int port = 0;
    // Splits target, adapter and port: "lid-12,adapter0,1" gives target "12", adapter "adapter0"
    // and port 1. Parts left out reach the library as a null adapter and port 0.
    if (char* c1 = strchr(dest, ',')) {
        *c1 = '\0';
        adapter = c1 + 1;
        if (char* c2 = strchr(adapter, ',')) {
            *c2 = '\0';
            unsigned long long v = 0;
            // The upper bound keeps the cast to int below from changing the value.
            if (!parse_ulong(c2 + 1, 0, &v) || v > 0x7fffffff) {
                ib_error("Bad port number format (%s)", c2 + 1);
                return fail_open(h, copy, EINVAL);
            }
            port = static_cast<int>(v);
        }
    }

    h->retries_num = 3;
    h->timeout = 1000;
    if (const char* v = getenv("DVIO_IB_TIMEOUT")) h->timeout = static_cast<int>(strtol(v, nullptr, 10));
    if (const char* v = getenv("DVIO_IB_RETRIES")) h->retries_num = static_cast<int>(strtol(v, nullptr, 10));
    if (const char* v = getenv("DVIO_IB_VKEY")) h->vkey = strtoull(v, nullptr, 0);

    // In a directed path the hops are written with dots, as a comma already separates the adapter:
    // "ibdr-0.1.3" becomes "0,1,3" for the library. This has to come after the split at commas.
    if (pre->dest == IB_DEST_DRPATH) {
        for (char* p = dest; *p; ++p) {
            if (*p == '.') *p = ',';
        }
    }

    if (process_dynamic_linking(h, mad_init) != 0) {
        return fail_open(h, copy, errno);
    }
    // ibdebug points at a variable inside the library, so it can be set only once the symbols are
    // bound.
    if (const char* v = getenv("DVIO_IBMAD_DEBUG")) *h->ibdebug = static_cast<int>(strtol(v, nullptr, 10));

    // The port is opened for these management classes: the first two carry the SMP calls, the
    // others the reset and the CR words. The count passed below must match the array.
    int classes[] = {IB_SMI_CLASS, IB_SMI_DIRECT_CLASS, kResetClass, kVendorClass};
    // Cleared so that the test below does not report an error from some earlier call.
    errno = 0;
    h->srcport = h->mad_rpc_open_port(adapter, port, classes, 4);
    if (!h->srcport) {
        // The library's errno says why; a library that left none gets EIO.
        return fail_open(h, copy, errno ? errno : EIO);
    }
    h->mad_rpc_set_retries(h->srcport, h->retries_num);
    h->mad_rpc_set_timeout(h->srcport, h->timeout);

    // dest points into copy, which is why copy is not freed until the target has been resolved and
    // an error could be printed.
    if (h->ib_resolve_portid_str_via(&h->portid, dest, pre->dest, nullptr, h->srcport) != 0) {
        ib_error("can't resolve destination port %s", dest);
        return fail_open(h, copy, EINVAL);
    }
    // The target's identity can override the prefix: a "lid-" address switches to SMP if the
    // device supports it. The switch goes one way, so an SMP prefix stays SMP. It needs the
    // resolved port id.
    if (is_smp_crspace_supported(h)) {
        h->use_smp = 1;
    }
    // The service level is applied to the vendor path alone. It is stored in the resolved port id,
    // so it has to follow the resolution.
    if (!h->use_smp) {
        if (const char* v = getenv("DVIO_IB_SL")) {
            unsigned long long sl = 0;
            if (parse_ulong(v, 0, &sl)) {
                h->portid.sl = static_cast<uint8_t>(sl);
            } else {
                fprintf(stderr, "-E- Failed to parse env var %s (%s). Ignorring\n", "DVIO_IB_SL", v);
            }
        }
    }
    free(copy);
    mf->ctx = h;
    return 0;
}

// Clears the handle's context after freeing it, so closing again, or closing a handle that never
// opened, does nothing and returns 0.
int mib_close(mfile* mf) {
    ibvs_mad* h = ctx_of(mf);
    if (h) {
        unload(h);
        free(h);
        mf->ctx = nullptr;
    }
    return 0;
}

// 56 bytes are the 14 dwords of an SMP. 216 bytes are 54 dwords, within the vendor limit of 56; a
// handle without a context gets this value too.
int mib_get_chunk_size(mfile* mf) {
    ibvs_mad* h = ctx_of(mf);
    return h && h->use_smp ? 56 : 216;
}

namespace {

// Replaces whatever errno the failed access left with EINVAL.
int cr_failed(ibvs_mad* h, bool write) {
    ib_error(write ? "cr access write to %s failed" : "cr access read to %s failed", h->portid2str(&h->portid));
    return dvio_fail(EINVAL);
}

// Common body of the block calls. length is in bytes and must be a multiple of 4; on success it is
// returned unchanged.
int block(mfile* mf, unsigned int offset, u_int32_t* data, int length, bool write) {
    ibvs_mad* h = ctx_of(mf);
    if (!h || !data) {
        return dvio_fail(EINVAL);
    }
    if (length % 4) {
        ib_error("Size must be 4 aligned, got %d", length);
        return dvio_fail(EINVAL);
    }
    const int dwords = length / 4;
    // The count is narrowed to 8 bits below, where 256 would turn into 0. Negative lengths such as
    // -4 pass the alignment test and are stopped here. Counts from 57 to 255 go on and are refused
    // by ibvsmad_craccess_rw.
    if (dwords < 0 || dwords > 0xff) {
        // Would not fit the request's count; refused before it is cut.
        ib_error("size (%d) is too big, maximum num of dwords is %d", dwords, h->use_smp ? 14 : 56);
        return dvio_fail(EINVAL);
    }
    if (ibvsmad_craccess_rw(h, offset, write ? kMethodSet : kMethodGet, static_cast<u_int8_t>(dwords), data) != 0) {
        return cr_failed(h, write);
    }
    return length;
}

}  // namespace

int mib_read4(mfile* mf, u_int32_t memory_address, u_int32_t* data) {
    ibvs_mad* h = ctx_of(mf);
    if (!h || !data) {
        return dvio_fail(EINVAL);
    }
    if (ibvsmad_craccess_rw(h, memory_address, kMethodGet, 1, data) != 0) {
        return cr_failed(h, false);
    }
    return 4;
}

int mib_write4(mfile* mf, u_int32_t memory_address, u_int32_t _data) {
    ibvs_mad* h = ctx_of(mf);
    if (!h) {
        return dvio_fail(EINVAL);
    }
    // Passes the address of the parameter, a local copy. A Set does not write to it.
    if (ibvsmad_craccess_rw(h, memory_address, kMethodSet, 1, &_data) != 0) {
        return cr_failed(h, true);
    }
    return 4;
}

int mib_readblock(mfile* mf, unsigned int offset, u_int32_t* data, int length) {
    return block(mf, offset, data, length, false);
}

int mib_writeblock(mfile* mf, unsigned int offset, u_int32_t* data, int length) {
    return block(mf, offset, data, length, true);
}

// Sends a reset request whose delay travels as the attribute modifier, with a zeroed data field.
// DVIO_SWRESET_TIMER replaces the default of 15; a malformed or too large value is reported and
// the default kept.
int mib_swreset(mfile* mf) {
    ibvs_mad* h = ctx_of(mf);
    if (!h) {
        return dvio_fail(EINVAL);
    }
    int delay = kDefaultResetDelay;
    if (const char* v = getenv("DVIO_SWRESET_TIMER")) {
        unsigned long long d = 0;
        if (!parse_ulong(v, 0, &d) || d > 0x7fffffff) {
            fprintf(stderr, "-W- Bad %s env var format. Ignoring\n", "DVIO_SWRESET_TIMER");
        } else {
            delay = static_cast<int>(d);
            fprintf(stderr, "-I- Set reset timer to %d seconds\n", delay);
        }
    }
    // A managed switch is refused before anything is sent. The timer message may already have been
    // printed by then.
    if (is_node_managed(h)) {
        return dvio_fail(EOPNOTSUPP);
    }
    u_int8_t buf[kVsDataSize];
    memset(buf, 0, sizeof buf);
    return send_vendor(h, buf, kResetClass, kMethodSet, kResetAttr, static_cast<unsigned>(delay));
}

// data is both request and answer, and must span the 64 bytes of an SMP data field. This goes out
// as an SMP even on a handle that uses the vendor class for CR words.
int mib_acces_reg_mad(mfile* mf, u_int8_t* data) {
    ibvs_mad* h = ctx_of(mf);
    if (!h || !data) {
        return dvio_fail(EINVAL);
    }
    return h->smp_set_via(data, &h->portid, kRegAccessAttr, 0, 0, h->srcport) ? 0 : -1;
}

namespace {
int ib_read_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    return mib_readblock(mf, offset, data, len);
}
int ib_write_chunk(mfile* mf, u_int32_t offset, u_int32_t* data, int len) {
    return mib_writeblock(mf, offset, data, len);
}

// The in-band address starts at its prefix; "lid_noinit-" skips the
// management library's initialisation.
int ib_open(mfile* mf, const char* dev, DType) {
    const char* ib = nullptr;
    int mad_init = 1;
    // The order matters: "lid-" also occurs inside "iblid-", so testing it first would cut such a
    // name down to "lid-" and lose the request for SMP. "lid_noinit-" does not contain "lid-" and
    // is left for last.
    if (!(ib = strstr(dev, "iblid-")) && !(ib = strstr(dev, "ibdr-")) && !(ib = strstr(dev, "lid-"))) {
        ib = strstr(dev, "lid_noinit-");
        mad_init = 0;
    }
    if (!ib) {
        return dvio_fail(ENOENT);
    }
    // Set ahead of the open, so the handle keeps this type even if mib_open fails.
    mf->tp = QDT_IB;
    return mib_open(ib, mf, mad_init);
}
}  // namespace

// Positional, in the member order of dvio_ops. The I2C block and scan entries are refusals, as
// this transport carries CR words only.
const dvio_ops dvio_ib_ops = {"ib",
                              ib_open,
                              mib_read4,
                              mib_write4,
                              ib_read_chunk,
                              ib_write_chunk,
                              mib_get_chunk_size,
                              dvio_refuse_eperm_i2c,
                              dvio_refuse_eperm_i2c,
                              dvio_refuse_enosys_detect,
                              mib_close};
