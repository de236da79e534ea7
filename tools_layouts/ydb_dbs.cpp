// Opening the embedded register databases.
#include "ydb_dbs.h"

#include <limits.h>
#include <stdlib.h>

#include "tools_aes.h"
#include "xz_utils.h"

#include "brask_layouts_db.h"
#include "fenn_layouts_db.h"
#include "gorv_layouts_db.h"
#include "lomar_layouts_db.h"
#include "nrlfw_layouts_db.h"
#include "tools_layouts_db.h"
#include "vexor_b0_layouts_db.h"
#include "vexor_layouts_db.h"
#include "wexo_layouts_db.h"

char* get_ydb_str(const u_int8_t* db, uint32_t db_size) {
    if (db == NULL || db_size == 0 || db_size > INT_MAX) {
        return NULL;
    }
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, NULL);
    int plain_len = 0;
    u_int8_t* plain = tools_aes_decrypt(&ctx, db, static_cast<int>(db_size), &plain_len);
    if (plain == NULL) {
        return NULL;
    }
    // The size from the stream's index, so that the text is decompressed
    // once; data whose index cannot be read is sized by a decompression, as
    // it always was. Damage the index does not show fails the decompression
    // below just as it would fail that one.
    int32_t size = xz_index_size(plain, static_cast<u_int32_t>(plain_len));
    if (size <= 0) {
        size = xz_decompress(plain, static_cast<u_int32_t>(plain_len), NULL, 0);
    }
    if (size <= 0) {
        free(plain);
        return NULL;
    }
    char* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (text == NULL) {
        free(plain);
        return NULL;
    }
    const int32_t got = xz_decompress(plain, static_cast<u_int32_t>(plain_len), reinterpret_cast<u_int8_t*>(text),
                                      static_cast<u_int32_t>(size));
    free(plain);
    if (got != size) {
        free(text);
        return NULL;
    }
    text[size] = '\0';
    return text;
}

char* get_ydb_vexor_str(void) {
    return get_ydb_str(vexor_layouts_db, vexor_layouts_db_size);
}

char* get_ydb_vexor_b0_str(void) {
    return get_ydb_str(vexor_b0_layouts_db, vexor_b0_layouts_db_size);
}

char* get_ydb_fenn_str(void) {
    return get_ydb_str(fenn_layouts_db, fenn_layouts_db_size);
}

char* get_ydb_lomar_str(void) {
    return get_ydb_str(lomar_layouts_db, lomar_layouts_db_size);
}

char* get_ydb_brask_str(void) {
    return get_ydb_str(brask_layouts_db, brask_layouts_db_size);
}

char* get_ydb_gorv_str(void) {
    return get_ydb_str(gorv_layouts_db, gorv_layouts_db_size);
}

char* get_ydb_nrlfw_str(void) {
    return get_ydb_str(nrlfw_layouts_db, nrlfw_layouts_db_size);
}

char* get_ydb_wexo_str(void) {
    return get_ydb_str(wexo_layouts_db, wexo_layouts_db_size);
}

char* get_ydb_tools_str(void) {
    return get_ydb_str(tools_layouts_db, tools_layouts_db_size);
}

char* get_ydb_str_by_dev_id(dm_dev_id_t dev_id) {
    switch (dev_id) {
    case DeviceVexor:
        return get_ydb_vexor_str();
    case DeviceVexorB0:
        return get_ydb_vexor_b0_str();
    case DeviceGorv:
        return get_ydb_gorv_str();
    case DeviceFenn:
        return get_ydb_fenn_str();
    case DeviceBrask:
        return get_ydb_brask_str();
    case DeviceLomar:
        return get_ydb_lomar_str();
    default:
        return NULL;
    }
}
