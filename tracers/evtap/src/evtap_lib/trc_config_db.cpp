/*
 * Loads a configuration file into a heap record. The load publishes the zeroed record in
 * `trc_cfg_db`, where the generated parser fills it, then resets the scanner and either returns
 * the record or frees it. The parser, the scanner and the error callback share process-wide state,
 * so loads must not overlap.
 */
#include "trc_config_db.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "trc_config_db_bison.tab.hpp"
#include "trc_utils.h"

// The token numbers are part of the file's grammar; the generated parser
// must keep them.
static_assert(tk_comma == 258 && tk_assign == 259 && tk_integer == 260 && tk_hw_addr == 261 && tk_semicolon == 262 &&
                  tk_newline == 263 && tk_general_attribute == 264 && tk_opcode_device == 265 && tk_opcode_cfg == 266 &&
                  tk_opcode_crspace == 267 && tk_opcode_event == 268 && tk_opcode_filter == 269 && tk_error == 270,
              "configuration-file token numbers");

trc_config_db* trc_cfg_db = nullptr;

// Holds the pointer it was given, not a copy, so the text must live until the next report, which
// clears it; a reason therefore explains one error only.
static const char* trc_cfg_error_reason = nullptr;

void trc_config_db_set_error_reason(const char* reason) { trc_cfg_error_reason = reason; }

void trc_config_db_error(const char* /*msg*/) {
    const int line = trc_config_db_lineno;
    const int prev = line - 1 < 0 ? 0 : line - 1;
    // A token text is shown whole up to a length that leaves room for the
    // reason; only an absurdly long token is cut.
    const char* text = trc_config_db_text != nullptr ? trc_config_db_text : "";
    if (trc_cfg_error_reason != nullptr) {
        trc_set_err_msg(
            "syntax error in line: %d (or between lines: %d-%d) - unexpected or illegal token: <%.256s> "
            "(%s)",
            line, prev, line, text, trc_cfg_error_reason);
    } else {
        trc_set_err_msg("syntax error in line: %d (or between lines: %d-%d) - unexpected or illegal token: <%.256s>",
                        line, prev, line, text);
    }
    trc_cfg_error_reason = nullptr;
}

trc_config_db* trc_config_db_load(const char* path) {
    trc_config_db* db = static_cast<trc_config_db*>(calloc(1, sizeof(trc_config_db)));
    if (db == nullptr) {
        trc_set_err_msg("Failed to malloc %zu bytes for configuration file DB", sizeof(trc_config_db));
        return nullptr;
    }
    // Still has this value after the parse when no device was set, and the load is then rejected
    // below.
    db->vtx_dev = TRC_VTX_DEV_UNKNOWN;
    trc_cfg_db = db;
    trc_cfg_error_reason = nullptr;

    // Sets no message itself, so the error text must be in place before the call. Clearing
    // `trc_cfg_db` keeps it from pointing at the freed record.
    auto fail = [&db]() -> trc_config_db* {
        free(db);
        trc_cfg_db = nullptr;
        return nullptr;
    };

    if (path == nullptr) {
        trc_set_err_msg("Failed to open the configuration file for reading: %s, Reason: %s", "(null)",
                        strerror(EINVAL));
        return fail();
    }
    if (is_path_dir(path)) {
        trc_set_err_msg("The given configuration file path (%s) is direcoty, file path must be given", path);
        return fail();
    }
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        trc_set_err_msg("Failed to open the configuration file for reading: %s, Reason: %s", path, strerror(errno));
        return fail();
    }
    trc_config_db_in = f;
    // The result is tested only after the file is closed and the scanner reset, so a failed parse
    // leaves nothing open. It is also tested before the result of the close.
    const int parse_rc = trc_config_db_parse();
    const int close_rc = fclose(f);
    trc_config_db_in = nullptr;
    // Reset on every road, so the next load starts at line 1 with no input
    // left over from this one.
    trc_config_db_lex_destroy();
    if (parse_rc != 0) {
        return fail();
    }
    if (close_rc != 0) {
        trc_set_err_msg("Faile to close the configuration file after read: %s", path);
        return fail();
    }
    if (db->vtx_dev == TRC_VTX_DEV_UNKNOWN) {
        trc_set_err_msg("Unknown/Unsupported device in configuration file: %s", trc_vtx_device_str(db->vtx_dev));
        return fail();
    }
    return db;
}

trc_return_code trc_config_db_destroy(trc_config_db* db) {
    if (db == nullptr) {
        trc_set_err_msg("Configuration file DB object was not allocated");
        return TRC_RET_INVALID_OBJ_ERR;
    }
    // Destroying a record that is no longer the current one must not disturb the pointer to a
    // later load's record.
    if (trc_cfg_db == db) {
        trc_cfg_db = nullptr;
    }
    free(db);
    return TRC_RET_OK;
}
