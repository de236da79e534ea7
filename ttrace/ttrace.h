// Trace logging: one optional, configurable debug log per process.
//
// Code is divided into modules; each log call names its module and a
// verbosity class. Whether anything is written, where to, how large the log
// may grow and which classes of which module are on is read at run time from
// the ini file named by the environment variable TTRACE_CFG. Without it every
// log call returns at once. When TTRACE_HELP is set, ttrace_ui() prints a
// ready-to-edit ini file listing every registered module and class, and the
// caller ends the program with a nonzero result.
//
// Order of use:
//   ttrace_create_context();                       // once, before anything
//   id = ttrace_register_module(ctx, "NAME", classes, n);   // per module
//   if (ttrace_ui()) { ... end the program with 1 ... }
//   ttrace_log(id, TTRACE_DEBUG, "value %d\n", v);           // any number
//   ttrace_stop();                                  // at exit
//
// Single-threaded: the context is one process-wide pointer without a lock.
#ifndef TTRACE_TTRACE_H
#define TTRACE_TTRACE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <iniparser/dictionary.h>
#include <uthash.h>

typedef u_int16_t ttrace_id;
typedef u_int16_t ttrace_module_id;

// Class numbers. 0..5 are the default classes every module has; 8..31 is the
// range meant for a module's own classes (not enforced: a module may reuse a
// default number, and then one table entry serves both names).
enum {
    TTRACE_TRACE = 0,
    TTRACE_DEBUG = 1,
    TTRACE_INFO = 2,
    TTRACE_WARN = 3,
    TTRACE_ERROR = 4,
    TTRACE_CRITICAL = 5,
    TTRACE_RESERVED_CLASS1_ = 6,
    TTRACE_RESERVED_CLASS2_ = 7,
    TTRACE_MINIMUM_MODULE_CLASS = 8,
    TTRACE_MAXIMUM_MODULE_CLASS = 31
};

// One verbosity class: its name (the ini key) and its number in log calls.
typedef struct ttrace_verbos_map {
    const char* name;
    u_int8_t bit;
} ttrace_verbos_map;

// The default classes shared by all modules: TRACE 0 ... CRITICAL 5.
extern const ttrace_verbos_map default_classes[];
extern const u_int8_t default_classes_count;

// LOG_FULL: what happens when the log reaches MAX_SIZE.
typedef enum {
    FULL_OVERWRITE = 0,  // truncate the file and start over
    FULL_WRAP = 1        // rewind and write over the old contents
} maxsz_action_t;

// LOG_EXIST: what happens to a log file that already exists.
typedef enum {
    EX_OVERW = 0,  // truncate it
    EX_APPEND = 1  // keep it and write after its end
} exist_action_t;

// Settings read from the ini file.
typedef struct config_t {
    int trc_enable;               // 1 when an ini file was loaded and the log opened
    size_t maxsize;               // MAX_SIZE in characters; 0 = unlimited
    maxsz_action_t maxsz_action;  // LOG_FULL
    exist_action_t exist_action;  // LOG_EXIST
    dictionary* ini_dict;         // the loaded ini file, until ttrace_ui frees it
    FILE* logf;                   // the log destination
    unsigned long fsize;          // characters written so far, from the size at open
    char timestamp_fmtstr[40];    // strftime format of the time stamp (<= 39 chars)
    char* log_path;               // the log file's path (null for stdout/stderr),
                                  // kept to reopen it when it is full
} config_t;

// One registered module, owned by the context. Name and classes are the
// caller's, not copied, and must stay valid until ttrace_stop.
typedef struct module_info_t {
    const char* name;                  // the module name (hash key)
    ttrace_id m_id;                    // the module id
    const ttrace_verbos_map* classes;  // the module's own classes
    u_int8_t sz_classes;               // their number
    const char** en_classes;           // entry b: name of the enabled class with bit b, or null
    unsigned int sz_en_classes;        // entries in en_classes
    UT_hash_handle hh;                 // links the module into modules_hash
} module_info_t;

// The single tracing context.
typedef struct global_defs_t {
    int initialized;              // nonzero once the ini file has been looked at
    ttrace_id last_module_id;     // the last id given out; ids start at 1
    module_info_t* modules_hash;  // registered modules by name, in registration order
    module_info_t** modules;      // the modules indexed by id
    unsigned int modules_size;    // entries allocated in modules
    config_t config;              // settings read from the ini file
} global_defs_t;

typedef global_defs_t* context_ptr;

// The process-wide context: set by ttrace_create_context, cleared by ttrace_stop.
extern context_ptr ctxt;

// Allocates the context (every field zero), stores it in ctxt and returns it.
// A second context, or no memory for it, is a fatal assertion.
context_ptr ttrace_create_context(void);

// Registers a module with its `size` classes and returns its id (from 1).
// A name registered before returns the existing id; the new classes are
// ignored. The first registration reads the ini file named by TTRACE_CFG.
// A context other than the one created (or the first one registered with)
// is a fatal assertion.
ttrace_module_id ttrace_register_module(context_ptr context, const char* module_name, const ttrace_verbos_map* vclasses,
                                        u_int8_t size);

// Frees the ini dictionary. When TTRACE_HELP is set prints the ini template
// with every registered module and returns 1; otherwise returns 0.
int ttrace_ui(void);

// Writes one log entry in printf style when tracing is on and class
// `verbosity` of `module` is enabled; otherwise does nothing (also without a
// context). `fmt` supplies its own line end. Pass outside text only as a "%s"
// argument, never as `fmt`.
void ttrace_log(ttrace_module_id module, ttrace_id verbosity, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Releases every module, the module index, the ini dictionary if still held
// and the context; clears ctxt. Later log calls are ignored.
void ttrace_stop(void);

#endif  // TTRACE_TTRACE_H
