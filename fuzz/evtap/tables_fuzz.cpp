// Any bytes as the three event-database tables: the CSV reader on the whole
// text, then the database loader on the enum, filter and event parts (cut
// at "\n%%\n"), and the event formatter over words taken from the input
// with every database that loads: the plain formatter and the parser's
// prepared texts must give the same text or the same failure.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "trc_csv.h"
#include "trc_event_db.h"
#include "trc_vtx_parser.h"
#include "trc_vtx_parser_internal.h"

static int make_file(const std::string& text) {
    int fd = memfd_create("table", 0);
    if (fd >= 0 && !text.empty() && write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
        close(fd);
        return -1;
    }
    return fd;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    trc_csv* csv = trc_csv_load_from_string(all.c_str());
    if (csv != nullptr) trc_csv_destroy(csv);

    std::vector<std::string> parts;
    size_t start = 0;
    for (int i = 0; i < 2; ++i) {
        size_t at = all.find("\n%%\n", start);
        if (at == std::string::npos) break;
        parts.push_back(all.substr(start, at - start));
        start = at + 4;
    }
    parts.push_back(all.substr(start));
    while (parts.size() < 3) parts.insert(parts.begin(), std::string());
    // The families with tables; wdl words end the process by design.
    static const trc_vtx_device_enum devs[] = {TRC_VTX_DEV_FERROX, TRC_VTX_DEV_QK4, TRC_VTX_DEV_VQ_FCOE,
                                               TRC_VTX_DEV_WZ,     TRC_VTX_DEV_NRL, TRC_VTX_DEV_FERROX_PRO};
    const trc_vtx_device_enum dev = devs[data[0] % 6];
    int fds[3];
    std::string paths[3];
    for (int i = 0; i < 3; ++i) {
        fds[i] = make_file(parts[i]);
        paths[i] = "/proc/self/fd/" + std::to_string(fds[i]);
    }
    // An empty part stands for the built-in table.
    auto path = [&](int i) { return parts[i].empty() || fds[i] < 0 ? nullptr : paths[i].c_str(); };
    trc_event_db* db = trc_event_db_load_csv(dev, path(2), path(0), path(1), data[0] & 0x80);
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0) close(fds[i]);
    }
    if (db == nullptr) return 0;
    char buf[TRC_FORMATTED_EVENT_SIZE];
    std::vector<char> cached(TRC_FORMATTED_EVENT_SIZE + 512);
    trc_fmt_cache* cache[2] = {trc_fmt_cache_create(db, 0), trc_fmt_cache_create(db, 1)};
    for (size_t off = 0; off + 8 <= all.size() && off < 8 * 64; off += 8) {
        trc_event ev;
        trc_event_init(&ev, all.data() + off, dev);
        const uint32_t cr = static_cast<uint8_t>(all[off]) & 0x3;
        const int csv = (off & 8) != 0;
        const trc_return_code rc = trc_event_get_formatted_event(db, csv, &ev, cr, buf);
        const char* error = nullptr;
        const long n =
            trc_format_event_cached(cache[csv], &ev, cr, cached.data(), TRC_FORMATTED_EVENT_SIZE - 1, &error);
        if ((rc == TRC_RET_OK) != (n >= 0)) abort();
        if (n >= 0 && (strlen(buf) != static_cast<size_t>(n) || memcmp(buf, cached.data(), n) != 0)) abort();
    }
    trc_fmt_cache_destroy(cache[0]);
    trc_fmt_cache_destroy(cache[1]);
    trc_event_db_destroy(db);
    return 0;
}
