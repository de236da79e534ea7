// Every built-in table opens from the command line, openssl then xz, to the
// committed CSV text, with a dictionary fitted to it, and the program's own
// decoding yields the same text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "evtap_support.h"
#include "static_db_fx_enum.h"
#include "static_db_fx_event.h"
#include "static_db_fx_filter.h"
#include "static_db_nrl_enum.h"
#include "static_db_nrl_event.h"
#include "static_db_nrl_filter.h"
#include "static_db_qk4_enum.h"
#include "static_db_qk4_event.h"
#include "static_db_qk4_filter.h"
#include "static_db_vq_enum.h"
#include "static_db_vq_event.h"
#include "static_db_vq_filter.h"
#include "static_db_wdl_enum.h"
#include "static_db_wdl_event.h"
#include "static_db_wdl_filter.h"
#include "static_db_wz_enum.h"
#include "static_db_wz_event.h"
#include "static_db_wz_filter.h"
#include "support/xz_stream.h"
#include "trc_event_db.h"

namespace {

// One built-in table under test. The name serves twice: as the stem of the committed CSV's file
// name and as the test's suffix. The data pointer refers to the compiled-in array and is not
// owned.
struct Table {
    const char* name;
    const unsigned char* data;
    u_int32_t size;
};

// GoogleTest prints a parameter through this operator. Without it, a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Table& t) { return os << t.name; }

// Pastes the two words into three identifiers: TABLE(fx, enum) gives the name "fx_enum", the array
// static_db_fx_enum and its length static_db_fx_enum_size.
#define TABLE(fam, kind) \
    Table { #fam "_" #kind, static_db_##fam##_##kind, static_db_##fam##_##kind##_size }

class BuiltinEnvelope : public ::testing::TestWithParam<Table> {};

TEST_P(BuiltinEnvelope, OpensToCommittedCsv) {
    const Table& t = GetParam();
    const std::string csv = read_file(std::string(EVTAP_TABLES_DIR) + "/" + t.name + ".csv");
    ASSERT_FALSE(csv.empty());
    // CBC output comes in whole 16-byte blocks, so a remainder means the array was cut or padded
    // wrongly.
    ASSERT_EQ(t.size % 16, 0u);

    std::string dir = make_temp_dir("env");
    ASSERT_FALSE(dir.empty());
    std::string in = dir + "/table.bin";
    std::string out = dir + "/table.csv";
    {
        // The inner scope closes the stream, which flushes the bytes to disk before openssl opens
        // the file.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(t.data), t.size);
    }
    // The shell reports the status of the last command in a pipe, here xz, so an openssl failure
    // may not show in the status itself. The text comparison after it covers that.
    std::string cmd = "openssl enc -d -aes-256-cbc -K " TOOLS_AES_KEY_HEX " -iv " TOOLS_AES_IV_HEX " -in '" + in +
                      "' | xz -dc > '" + out + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(read_file(out), csv);
    // Its dictionary fits the table: opening it reserves no more.
    const std::string xz = dir + "/table.xz";
    cmd = "openssl enc -d -aes-256-cbc -K " TOOLS_AES_KEY_HEX " -iv " TOOLS_AES_IV_HEX " -in '" + in + "' -out '" + xz +
          "'";
    // Run without a pipe, so this status is openssl's own.
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    const std::string packed = read_file(xz);
    // An upper bound: a dictionary smaller than the fitting size passes too.
    EXPECT_LE(test_support::xz_dict_size(reinterpret_cast<const u_int8_t*>(packed.data()), packed.size()),
              test_support::xz_fitting_dict(csv.size()));
    unlink(xz.c_str());

    char* text = trc_event_db_unzip_decrypt_string(t.data, t.size);
    // Stops here on null, because building a std::string from a null pointer is undefined. The
    // text is heap memory that the caller frees.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), csv);
    free(text);
    unlink(in.c_str());
    unlink(out.c_str());
    // rmdir removes only an empty directory, so the files are unlinked first.
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tables, BuiltinEnvelope,
                         ::testing::Values(TABLE(fx, enum), TABLE(fx, filter), TABLE(fx, event), TABLE(qk4, enum),
                                           TABLE(qk4, filter), TABLE(qk4, event), TABLE(vq, enum), TABLE(vq, filter),
                                           TABLE(vq, event), TABLE(wz, enum), TABLE(wz, filter), TABLE(wz, event),
                                           TABLE(nrl, enum), TABLE(nrl, filter), TABLE(nrl, event), TABLE(wdl, enum),
                                           TABLE(wdl, filter), TABLE(wdl, event)),
                         [](const ::testing::TestParamInfo<Table>& info) { return std::string(info.param.name); });

}  // namespace
