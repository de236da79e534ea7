// Device enumeration under "/dev": names by flag mask, and one record per
// PCI function that pairs its CR and configuration devices.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvio.h"
#include "dvio_internal.h"
#include "dvio_ioctl.h"
#include "dvio_os.h"

namespace {

// strncpy adds no terminator when src has 511 characters or more, so the last byte is set by hand;
// longer names are cut to 511.
void copy_name(char* dst, const char* src) {
    strncpy(dst, src, DEV_INFO_NAME_LEN - 1);
    dst[DEV_INFO_NAME_LEN - 1] = '\0';
}

// The copy shares nothing with its source. Null means either a null source or no memory;
// init_dev_info tells them apart by looking at the source.
char** dup_name_list(char** list) {
    if (!list) {
        return nullptr;
    }
    size_t n = 0;
    while (list[n]) {
        ++n;
    }
    char** out = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    if (!out) {
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = strdup(list[i]);
        if (!out[i]) {
            for (size_t j = 0; j < i; ++j) {
                free(out[j]);
            }
            free(out);
            return nullptr;
        }
    }
    return out;
}

void free_name_list(char** list) {
    for (char** p = list; p && *p; ++p) {
        free(*p);
    }
    free(list);
}

// The names in a directory of the system's device tree, none when it is
// empty or cannot be listed.
char** list_names(const std::string& dir) {
    std::vector<std::string> entries;
    if (dvio_os().list_dir(dir.c_str(), &entries) != 0) {
        return nullptr;
    }
    std::vector<std::string> names;
    for (const std::string& e : entries) {
        if (!e.empty() && e[0] != '.') {
            names.push_back(e);
        }
    }
    if (names.empty()) {
        return nullptr;
    }
    char** out = static_cast<char**>(calloc(names.size() + 1, sizeof(char*)));
    if (!out) {
        return nullptr;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        out[i] = strdup(names[i].c_str());
        if (!out[i]) {
            // calloc left null entries after the strings made so far, so free_name_list stops at
            // the right place on a partial list.
            free_name_list(out);
            return nullptr;
        }
    }
    return out;
}

// The RDMA devices of a PCI function, as the system lists them.
char** rdma_devices_of(const dev_info& d) {
    char dir[96];
    // Domain 0, bus 0x3b, device 0 and function 1 give
    // "/sys/bus/pci/devices/0000:3b:00.1/infiniband", 44 characters and a terminator.
    snprintf(dir, sizeof dir, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/infiniband", d.pci.domain, d.pci.bus, d.pci.dev,
             d.pci.func);
    return list_names(dir);
}

}  // namespace

// Packs the matching paths into buf back to back, each with its terminator, and returns their
// number. A directory that cannot be listed gives 0; a path that does not fit gives -1, which
// mdevices_info takes as a request for a larger buffer.
int mdevices(char* buf, int len, int mask) {
    std::vector<std::string> names;
    if (dvio_os().list_dir("/dev", &names) != 0) {
        return 0;
    }
    int count = 0;
    int pos = 0;
    for (const std::string& n : names) {
        if (n.empty() || n[0] == '.') {
            continue;
        }
        if (!(get_device_flags(n.c_str()) & mask)) {
            continue;
        }
        std::string path = "/dev/" + n;
        int need = static_cast<int>(path.size()) + 1;
        if (!buf || len < 0 || need > len - pos) {
            return -1;
        }
        memcpy(buf + pos, path.c_str(), need);
        pos += need;
        ++count;
    }
    return count;
}

// Turns the packed names into records. Files of the same PCI function share one, so there are
// never more records than names and an array of n is large enough. The caller releases the result
// with mdevices_info_destroy.
dev_info* mdevices_info(int mask, int* len) {
    int size = 4096;
    std::vector<char> buf;
    int n;
    for (;;) {
        buf.assign(size, '\0');
        n = mdevices(buf.data(), size, mask);
        if (n != -1) {
            break;
        }
        // Sizes double from 4096, and the last try is 2^29 bytes: 2^28 still passes this test and
        // is doubled, 2^29 ends the search. The bound keeps size from overflowing int.
        if (size > (1 << 28)) {
            errno = ENOMEM;
            return nullptr;
        }
        size *= 2;
    }
    // At least one element is allocated so that an empty list is still a non-null array; mopend
    // reports null as ENOMEM.
    dev_info* devs = static_cast<dev_info*>(calloc(n > 0 ? n : 1, sizeof(dev_info)));
    if (!devs) {
        errno = ENOMEM;
        return nullptr;
    }
    int made = 0;
    const char* name = buf.data();
    for (int i = 0; i < n; ++i, name += strlen(name) + 1) {
        Mdevs flags = get_device_flags(name);
        if (flags & MDEVS_REM) {
            devs[made].type = MDEVS_REM;
            copy_name(devs[made].dev_name, name);
            ++made;
            continue;
        }
        // This is equality, not a bit test: a name with further flags gets a plain record without
        // a PCI address.
        if (flags != MDEVS_QUIST_CR) {
            devs[made].type = flags;
            copy_name(devs[made].dev_name, name);
            ++made;
            continue;
        }
        int fd = dvio_os().open(name, QDT_OPEN_FLAGS, 0);
        if (fd < 0) {
            fprintf(stderr, "-E- Failed to open (%s) for reading: %s\n", name, strerror(errno));
            continue;
        }
        qdt_params p;
        memset(&p, 0, sizeof p);
        int rc = dvio_os().ioctl(fd, QDT_PARAMS, &p);
        dvio_os().close(fd);
        if (rc < 0) {
            continue;
        }
        dev_info* rec = nullptr;
        for (int j = 0; j < made; ++j) {
            dev_info& d = devs[j];
            // The casts match the widths of the stored fields; without them a value beyond a
            // field's range would never equal the one saved from it.
            if (d.type == MDEVS_QUIST_CR && d.pci.domain == (u_int16_t)p.domain && d.pci.bus == (u_int8_t)p.bus &&
                d.pci.dev == (u_int8_t)p.slot && d.pci.func == (u_int8_t)p.func) {
                rec = &d;
                break;
            }
        }
        if (!rec) {
            rec = &devs[made++];
            rec->pci.domain = (u_int16_t)p.domain;
            rec->pci.bus = (u_int8_t)p.bus;
            rec->pci.dev = (u_int8_t)p.slot;
            rec->pci.func = (u_int8_t)p.func;
        }
        rec->type = MDEVS_QUIST_CR;
        // The first file found names the record and a CR file replaces that name, so in either
        // listing order dev_name ends as the CR device when there is one.
        if (rec->dev_name[0] == '\0' || strstr(name, "_cr")) {
            copy_name(rec->dev_name, name);
        }
        if (strstr(name, "conf")) {
            copy_name(rec->pci.conf_dev, name);
        } else if (strstr(name, "_cr")) {
            copy_name(rec->pci.cr_dev, name);
        }
        if (rec->pci.dev_id == 0) {
            rec->pci.domain = (u_int16_t)p.domain;
            rec->pci.bus = (u_int8_t)p.bus;
            rec->pci.dev = (u_int8_t)p.slot;
            rec->pci.func = (u_int8_t)p.func;
            rec->pci.dev_id = (u_int16_t)p.device;
            rec->pci.vend_id = (u_int16_t)p.vendor;
        }
    }
    for (int i = 0; i < made; ++i) {
        if (devs[i].type == MDEVS_QUIST_CR) {
            devs[i].pci.ib_devs = rdma_devices_of(devs[i]);
        }
    }
    if (len) {
        *len = made;
    }
    return devs;
}

void mdevices_info_destroy(dev_info* devs, int len) {
    if (!devs) {
        return;
    }
    for (int i = 0; i < len; ++i) {
        if (devs[i].type == MDEVS_QUIST_CR) {
            free_name_list(devs[i].pci.net_devs);
            free_name_list(devs[i].pci.ib_devs);
        }
    }
    free(devs);
}

// Returns 0 when a record was attached or the handle's flags call for none, and 1 when no record
// matches or memory runs out.
int init_dev_info(mfile* mf, const char* dev_name, dev_info* devs, int len) {
    if (!mf || !(mf->flags & MDEVS_QUIST_CR)) {
        return 0;
    }
    if (!dev_name || !devs) {
        return 1;
    }
    for (int i = 0; i < len; ++i) {
        const dev_info& d = devs[i];
        bool match = d.type == MDEVS_QUIST_CR
                         ? (strcmp(d.pci.conf_dev, dev_name) == 0 || strcmp(d.pci.cr_dev, dev_name) == 0 ||
                            strcmp(d.dev_name, dev_name) == 0)
                         : strcmp(d.dev_name, dev_name) == 0;
        if (!match) {
            continue;
        }
        // The handle needs its own copy, lists included, because mopend destroys devs right after
        // this call.
        dev_info* copy = static_cast<dev_info*>(malloc(sizeof(dev_info)));
        if (!copy) {
            errno = ENOMEM;
            return 1;
        }
        memcpy(copy, &d, sizeof d);
        // The copy carries the name the handle was opened by, which may be conf_dev while the
        // record's own dev_name is the CR device.
        copy_name(copy->dev_name, dev_name);
        // memcpy brought over pointers that devs owns; clearing them keeps free_handle from
        // freeing those lists a second time.
        copy->pci.net_devs = nullptr;
        copy->pci.ib_devs = nullptr;
        if (d.type == MDEVS_QUIST_CR) {
            copy->pci.net_devs = dup_name_list(d.pci.net_devs);
            copy->pci.ib_devs = dup_name_list(d.pci.ib_devs);
            if ((d.pci.net_devs && !copy->pci.net_devs) || (d.pci.ib_devs && !copy->pci.ib_devs)) {
                free_name_list(copy->pci.net_devs);
                free_name_list(copy->pci.ib_devs);
                free(copy);
                errno = ENOMEM;
                return 1;
            }
        }
        // The old record goes only after the new one is complete, so a failure above leaves the
        // handle as it was.
        if (mf->dinfo) {
            free_name_list(mf->dinfo->pci.net_devs);
            free_name_list(mf->dinfo->pci.ib_devs);
            free(mf->dinfo);
        }
        mf->dinfo = copy;
        return 0;
    }
    return 1;
}
