// Any bytes as the collector's configuration file: the generated scanner and
// parser fill the fixed tables, so a name, a number or an entry count the
// tables cannot hold must end as a syntax error, never as an overrun. The
// input is written to an in-memory file and opened by its path, as the
// program opens the file it is given.
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "trc_config_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("cfg", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    trc_config_db* db = trc_config_db_load(path.c_str());
    close(fd);
    if (db != nullptr) trc_config_db_destroy(db);
    return 0;
}
