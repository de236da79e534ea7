// Trace logging: the process-wide context, module registration, the ini
// configuration, the help template and the log writer.
#include "ttrace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <iniparser/iniparser.h>

// Keeps one process-wide tracing context and turns log calls into lines of a file or standard
// stream. The first module registration reads the ini file and opens the log, and every new module
// then gets a table from class number to enabled name. A log call needs just two array lookups, by
// module id and by class number, to decide whether to write. Registration has to come before
// ttrace_ui, which frees the ini dictionary that the tables are built from. A failed configuration
// or log write clears one flag, after which log calls return without touching the stream.
context_ptr ctxt = nullptr;

// clang-format off
extern const ttrace_verbos_map default_classes[] = {
    {"TRACE",    TTRACE_TRACE},
    {"DEBUG",    TTRACE_DEBUG},
    {"INFO",     TTRACE_INFO},
    {"WARN",     TTRACE_WARN},
    {"ERROR",    TTRACE_ERROR},
    {"CRITICAL", TTRACE_CRITICAL},
};
// clang-format on
extern const u_int8_t default_classes_count = sizeof(default_classes) / sizeof(default_classes[0]);

namespace {

// The library's own invariants (one context, the right context, memory for
// its records) are assertions that stay on in every build and name this
// source file, so a report points at the trace library.
[[noreturn]] void assert_failed(const char* expr, int line, const char* func) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "../ttrace/ttrace", line, func, expr);
    abort();
}
// The do/while wrapper makes the macro a single statement, so it can stand under an unbraced if.
// Expanding at the point of use gives __LINE__ and __func__ of the failing check.
#define TTRACE_ASSERT(cond)                                    \
    do {                                                       \
        if (!(cond)) assert_failed(#cond, __LINE__, __func__); \
    } while (0)

const char kDefaultTimestampFormat[] = "%d/%m/%y %H:%M:%S";

const char kHelpHead[] =
    "\n"
    "<--------------------- INI FILE STARTS HERE ------------------------------->\n"
    "\n"
    "# config file for DizeZozov 0.1a\n"
    "# note that section and key names are CASE-SENSITIVE\n"
    "\n"
    "# Name of file to log to\n"
    "# Use stdout/stderr for standard output and standard error, respectively\n"
    "LOG_FILE = stderr\n"
    "\n"
    "# Maximum allowable file size for log file, in characters\n"
    "# Use 0 for unlimited\n"
    "MAX_SIZE = 0\n"
    "\n"
    "# What to do if log file already exists.\n"
    "# Options are: APPEND or OVERWRITE\n"
    "LOG_EXIST = OVERWRITE\n"
    "\n"
    "# What to do when log file reaches MAX_SIZE\n"
    "# Options are: OVERWRITE to dump the file and start over,\n"
    "#              or WRAPAROUND to keep file contents and write over them,\n"
    "#              starting at the beginning of the file\n"
    "LOG_FULL = OVERWRITE\n"
    "\n"
    "# The string for formatting timestamp values in the log file, in the format\n"
    "# accepted by strftime. This does not include microseconds, which are\n"
    "# always printed following a separating period after the rest of the timestamp.\n"
    "# Note that the size of the formatted string must not exceed 40 characters.\n"
    "TIMESTAMP_FORMAT = \"%d/%m/%y %H:%M:%S\"\n"
    "\n"
    "# Verbosity settings global to all modules\n"
    "# All supported verbosity options are listed. Use YES or NO.\n"
    "# Omitted keys default to NO\n"
    "[VERBOSITY]\n"
    "TRACE = NO\n"
    "DEBUG = NO\n"
    "INFO = NO\n"
    "WARN = NO\n"
    "ERROR = NO\n"
    "CRITICAL = NO\n"
    "\n"
    "# Per-module verbosity settings. Each section name is of the form\n"
    "# [VERBOSITY.<modulename>]. Keys work the same as for the\n"
    "# general section\n"
    "\n";

const char kHelpTail[] =
    "<---------------------- INI FILE ENDS HERE -------------------------------->\n"
    "\n"
    "You are seeing this help message because the TTRACE_HELP environment\n"
    "variable is set. Unset this environment variable and run the application\n"
    "again to return to normal operation.\n";

// Opens the log file as LOG_EXIST asks. An existing log that is appended to
// and may wrap around is opened for update, not in append mode: in append
// mode every write goes to the end whatever the position, so rewinding would
// never make the log wrap.
FILE* open_log(const char* path, exist_action_t exist, maxsz_action_t full) {
    // Mode "w" covers both a missing file and an existing one, which it truncates.
    if (exist != EX_APPEND) return fopen(path, "w");
    if (full != FULL_WRAP) return fopen(path, "a");
    // O_CREAT is why this goes through open: fopen with "r+" fails on a missing file, and "w+"
    // would truncate the log that is to be kept.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "r+");
    if (!f) {
        // close may overwrite errno, and the caller prints errno as the reason for the failure.
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

// Reads the ini file named by TTRACE_CFG and opens the log. Every problem
// leaves tracing off; none stops the program.
void read_config(global_defs_t* c) {
    config_t* cfg = &c->config;
    cfg->trc_enable = 0;
    const char* path = getenv("TTRACE_CFG");
    if (!path) return;

    // Cleared so that a leftover error from earlier calls is not printed as the cause of a syntax
    // error.
    errno = 0;
    cfg->ini_dict = iniparser_load(path);
    if (!cfg->ini_dict) {
        // iniparser reports a syntax error without a system error.
        fprintf(stderr, "dizezozov: Failed to load ini file %s: %s\n", path, errno ? strerror(errno) : "syntax error");
        return;
    }
    dictionary* d = cfg->ini_dict;

    // A key with nothing before the colon is one that stands ahead of any section in the ini file.
    // Zero and negative sizes both end up as 0, which means no limit.
    int maxsize = iniparser_getint(d, ":MAX_SIZE", 0);
    cfg->maxsize = maxsize > 0 ? static_cast<size_t>(maxsize) : 0;
    cfg->maxsz_action =
        strcasecmp(iniparser_getstring(d, ":LOG_FULL", "OVERWRITE"), "WRAPAROUND") == 0 ? FULL_WRAP : FULL_OVERWRITE;
    cfg->exist_action =
        strcasecmp(iniparser_getstring(d, ":LOG_EXIST", "OVERWRITE"), "APPEND") == 0 ? EX_APPEND : EX_OVERW;

    const char* log_file = iniparser_getstring(d, ":LOG_FILE", "stderr");
    if (strcasecmp(log_file, "stderr") == 0 || strcasecmp(log_file, "stdout") == 0) {
        cfg->logf = strcasecmp(log_file, "stderr") == 0 ? stderr : stdout;
        // With no limit the size check in ttrace_log never fires. This matters because a standard
        // stream has no saved path to reopen.
        cfg->maxsize = 0;
        cfg->fsize = 0;
    } else {
        FILE* f = open_log(log_file, cfg->exist_action, cfg->maxsz_action);
        if (!f) {
            fprintf(stderr, "dizezozov: Failed to open log file %s: %s\n", log_file, strerror(errno));
            return;
        }
        // The path is copied because log_file points into the dictionary, which ttrace_ui frees
        // while logging goes on. Seeking to the end places the first write after kept contents and
        // lets ftell give the starting size, so an appended log of 300 bytes counts 300 towards
        // MAX_SIZE.
        char* saved_path = strdup(log_file);
        if (!saved_path || fseek(f, 0, SEEK_END) != 0) {
            // The error is picked before free and fclose, which could change errno.
            int err = saved_path ? errno : ENOMEM;
            fprintf(stderr, "dizezozov: Failed to open log file %s: %s\n", log_file, strerror(err));
            free(saved_path);
            fclose(f);
            return;
        }
        long pos = ftell(f);
        cfg->logf = f;
        cfg->log_path = saved_path;
        cfg->fsize = pos > 0 ? static_cast<unsigned long>(pos) : 0;
    }

    const char* fmt = iniparser_getstring(d, ":TIMESTAMP_FORMAT", kDefaultTimestampFormat);
    // At most 39 characters are taken from the format, leaving room for the terminator in the
    // 40-byte field. A longer format is cut, not rejected.
    size_t n = strnlen(fmt, sizeof(cfg->timestamp_fmtstr) - 1);
    memcpy(cfg->timestamp_fmtstr, fmt, n);
    cfg->timestamp_fmtstr[n] = '\0';

    cfg->trc_enable = 1;
}

// Turns the class names that the ini file enables into the module's table.
void enable_classes(const config_t* cfg, module_info_t* m) {
    dictionary* d = cfg->ini_dict;
    if (!cfg->trc_enable || !d) return;
    for (u_int8_t i = 0; i < default_classes_count; ++i) {
        std::string key = std::string("VERBOSITY:") + default_classes[i].name;
        if (iniparser_getboolean(d, key.c_str(), 0) == 1)
            m->en_classes[default_classes[i].bit] = default_classes[i].name;
    }
    // Runs after the default classes, so on a shared number the module's name replaces the default
    // one. A NO here does not switch off a number that the general section enabled.
    for (u_int8_t i = 0; i < m->sz_classes; ++i) {
        const ttrace_verbos_map& cls = m->classes[i];
        if (!cls.name) continue;
        std::string key = std::string("VERBOSITY.") + m->name + ":" + cls.name;
        if (iniparser_getboolean(d, key.c_str(), 0) == 1) m->en_classes[cls.bit] = cls.name;
    }
}

// Turns tracing off for good after the log stream failed.
void disable_tracing(config_t* cfg) { cfg->trc_enable = 0; }

}  // namespace

// The assertion allows a new context only after ttrace_stop has cleared ctxt. calloc supplies the
// starting state that registration relies on: an empty hash, no index and last id 0.
context_ptr ttrace_create_context(void) {
    TTRACE_ASSERT(ctxt == nullptr);
    global_defs_t* c = static_cast<global_defs_t*>(calloc(1, sizeof(global_defs_t)));
    TTRACE_ASSERT(c != nullptr);
    ctxt = c;
    return c;
}

ttrace_module_id ttrace_register_module(context_ptr context, const char* module_name, const ttrace_verbos_map* vclasses,
                                        u_int8_t size) {
    TTRACE_ASSERT(context != nullptr);
    // Adopts the caller's context when none is set; otherwise the next check demands that it be
    // the current one.
    if (!ctxt) ctxt = context;
    TTRACE_ASSERT(context == ctxt);
    TTRACE_ASSERT(module_name != nullptr);
    TTRACE_ASSERT(vclasses != nullptr || size == 0);

    // The flag is set whether or not the configuration succeeded, so a missing or broken ini file
    // is tried, and reported, once per context.
    if (!context->initialized) {
        read_config(context);
        context->initialized = 1;
    }

    module_info_t* m = nullptr;
    HASH_FIND_STR(context->modules_hash, module_name, m);
    if (m) return m->m_id;

    // The cast wraps 65535 + 1 to 0, which the next check catches. Id 0 is never given out, so
    // slot 0 of the index stays null.
    ttrace_id id = static_cast<ttrace_id>(context->last_module_id + 1);
    TTRACE_ASSERT(id != 0);  // every 16-bit id is taken

    // The index grows by 8/5 at a time: 10, 16, 25, 40 entries. New slots are cleared because
    // realloc leaves them undefined and ttrace_log takes null to mean no such module.
    if (id >= context->modules_size) {
        unsigned int grown = context->modules_size == 0 ? 10 : context->modules_size * 8 / 5;
        if (grown <= id) grown = id + 1u;
        module_info_t** idx = static_cast<module_info_t**>(realloc(context->modules, grown * sizeof(module_info_t*)));
        TTRACE_ASSERT(idx != nullptr);
        for (unsigned int i = context->modules_size; i < grown; ++i) idx[i] = nullptr;
        context->modules = idx;
        context->modules_size = grown;
    }

    m = static_cast<module_info_t*>(calloc(1, sizeof(module_info_t)));
    TTRACE_ASSERT(m != nullptr);
    m->name = module_name;
    m->m_id = id;
    m->classes = vclasses;
    m->sz_classes = size;

    // Starting from 7 gives every table at least 8 entries, enough for the default numbers 0 to 5
    // even if the module has no classes. A highest class number of 12 gives 13 entries.
    unsigned int largest = TTRACE_RESERVED_CLASS2_;
    for (u_int8_t i = 0; i < size; ++i)
        if (vclasses[i].bit > largest) largest = vclasses[i].bit;
    m->sz_en_classes = largest + 1;
    m->en_classes = static_cast<const char**>(calloc(m->sz_en_classes, sizeof(const char*)));
    TTRACE_ASSERT(m->en_classes != nullptr);

    context->last_module_id = id;
    HASH_ADD_KEYPTR(hh, context->modules_hash, m->name, strlen(m->name), m);
    context->modules[id] = m;

    enable_classes(&context->config, m);
    return id;
}

// The dictionary is freed in either case, help or not, since the class tables and the copied
// settings are all that logging needs from then on.
int ttrace_ui(void) {
    TTRACE_ASSERT(ctxt != nullptr);
    if (ctxt->config.ini_dict) {
        iniparser_freedict(ctxt->config.ini_dict);
        ctxt->config.ini_dict = nullptr;
    }
    if (!getenv("TTRACE_HELP")) return 0;

    // Printed with fputs because the template contains strftime percent signs, which printf would
    // take as conversions.
    fputs(kHelpHead, stdout);
    module_info_t *m, *tmp;
    HASH_ITER(hh, ctxt->modules_hash, m, tmp) {
        printf("[VERBOSITY.%s]\n", m->name);
        for (u_int8_t i = 0; i < m->sz_classes; ++i)
            if (m->classes[i].name) printf("%s = NO\n", m->classes[i].name);
        fputs("\n", stdout);
    }
    fputs(kHelpTail, stdout);
    fflush(stdout);
    return 1;
}

void ttrace_log(ttrace_module_id module, ttrace_id verbosity, const char* fmt, ...) {
    global_defs_t* c = ctxt;
    // This test also protects the stream: logf can be null while tracing is off, and nothing below
    // checks it again.
    if (!c || !c->config.trc_enable) return;
    if (module == 0 || module >= c->modules_size) return;
    module_info_t* m = c->modules[module];
    if (!m || verbosity >= m->sz_en_classes) return;
    const char* cls = m->en_classes[verbosity];
    if (!cls) return;

    config_t* cfg = &c->config;
    // The size is tested before an entry, not after, so entries are never split but the log can
    // pass the limit. With MAX_SIZE 100 and 99 characters written, a 50-character entry still goes
    // in whole, and the next call starts over.
    if (cfg->maxsize && cfg->fsize >= cfg->maxsize) {
        if (cfg->maxsz_action == FULL_WRAP) {
            if (fseek(cfg->logf, 0, SEEK_SET) != 0) {
                fprintf(stderr, "dizezozov: Failed to re-open log file: %s\n", strerror(errno));
                disable_tracing(cfg);
                return;
            }
        } else {
            // Flush and let go of the old stream, then truncate by opening the path anew.
            fclose(cfg->logf);
            cfg->logf = fopen(cfg->log_path, "w");
            if (!cfg->logf) {
                fprintf(stderr, "dizezozov: Failed to re-open log file: %s\n", strerror(errno));
                disable_tracing(cfg);
                return;
            }
        }
        // After a rewind this counts from the start of the file, while older text remains beyond
        // the new entries until it is overwritten.
        cfg->fsize = 0;
    }

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm_now;
    time_t secs = tv.tv_sec;
    char stamp[40];
    size_t stamp_len = 0;
    // strftime returns 0 when the result and its terminator do not fit in 40 bytes, and the buffer
    // is then undefined. Zero length therefore selects TIME_ERR, as does a failed localtime_r.
    if (localtime_r(&secs, &tm_now)) stamp_len = strftime(stamp, sizeof(stamp), cfg->timestamp_fmtstr, &tm_now);

    // Microseconds are padded to six digits, so 42 prints as .000042 and not as .42.
    int n1 = stamp_len > 0 ? fprintf(cfg->logf, "%s.%06ld\t", stamp, static_cast<long>(tv.tv_usec))
                           : fprintf(cfg->logf, "%s", "TIME_ERR\t");
    int n2 = fprintf(cfg->logf, "%s.%s: ", m->name, cls);
    va_list ap;
    va_start(ap, fmt);
    int n3 = vfprintf(cfg->logf, fmt, ap);
    va_end(ap);

    if (n1 < 0 || n2 < 0 || n3 < 0) {
        // A log that cannot be written stays off rather than failing on every call.
        disable_tracing(cfg);
        return;
    }
    cfg->fsize += static_cast<unsigned long>(n1) + static_cast<unsigned long>(n2) + static_cast<unsigned long>(n3);
}

void ttrace_stop(void) {
    global_defs_t* c = ctxt;
    if (!c) return;
    module_info_t *m, *tmp;
    // HASH_ITER keeps the next module in tmp, so the current one can be freed inside the loop. It
    // is unlinked first because its hash links live inside the module itself.
    HASH_ITER(hh, c->modules_hash, m, tmp) {
        HASH_DEL(c->modules_hash, m);
        free(m->en_classes);
        free(m);
    }
    free(c->modules);
    if (c->config.ini_dict) iniparser_freedict(c->config.ini_dict);
    // A log file of our own is closed so that what was logged reaches it;
    // the standard streams are left as they are.
    if (c->config.log_path) {
        // logf is null here if reopening a full log failed, although log_path is still set.
        if (c->config.logf) fclose(c->config.logf);
        free(c->config.log_path);
    }
    free(c);
    ctxt = nullptr;
}
