// The embedded register databases: every accessor opens its envelope into
// the text it was made from, each call anew; each is compressed with a
// dictionary fitted to its text; the table of device kinds;
// damaged envelopes give null; the envelopes open with the command-line
// tools and their texts are well-formed XML that the database library loads.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/xz_stream.h"
#include "tools_aes.h"
#include "xz_utils.h"
#include "ydb_dbs_test_util.h"

#include "brask_layouts_db.h"
#include "fenn_layouts_db.h"
#include "gorv_layouts_db.h"
#include "lomar_layouts_db.h"
#include "nrlfw_layouts_db.h"
#include "tools_layouts_db.h"
#include "vexor_b0_layouts_db.h"
#include "vexor_layouts_db.h"
#include "wexo_layouts_db.h"

namespace {

using ydbs_test::Accessor;
using ydbs_test::Text;

struct Envelope {
    const unsigned char* bytes;
    u_int32_t size;
};

// In accessor order.
const Envelope kEnvelopes[] = {
    {vexor_layouts_db, vexor_layouts_db_size}, {vexor_b0_layouts_db, vexor_b0_layouts_db_size},
    {fenn_layouts_db, fenn_layouts_db_size},   {lomar_layouts_db, lomar_layouts_db_size},
    {brask_layouts_db, brask_layouts_db_size}, {gorv_layouts_db, gorv_layouts_db_size},
    {nrlfw_layouts_db, nrlfw_layouts_db_size}, {wexo_layouts_db, wexo_layouts_db_size},
    {tools_layouts_db, tools_layouts_db_size},
};

std::vector<std::string> sourcePaths() {
    std::vector<std::string> out;
    std::stringstream in(YDB_DB_XML);
    std::string item;
    while (std::getline(in, item, '|')) {
        out.push_back(item);
    }
    return out;
}

class AccessorTest : public ::testing::TestWithParam<size_t> {
protected:
    const Accessor& acc() const { return ydbs_test::accessors()[GetParam()]; }
    const Envelope& env() const { return kEnvelopes[GetParam()]; }
};

TEST_P(AccessorTest, ReturnsTheTextItWasMadeFrom) {
    const std::vector<std::string> paths = sourcePaths();
    ASSERT_EQ(paths.size(), ydbs_test::kAccessorCount);
    const std::string source = test_support::read_file(paths[GetParam()]);
    ASSERT_FALSE(source.empty()) << paths[GetParam()];

    Text text(acc().get());
    ASSERT_TRUE(text) << acc().name;
    // The length up to the NUL is the decompressed size: nothing cut, nothing added.
    EXPECT_EQ(strlen(text.get()), source.size()) << acc().name;
    EXPECT_EQ(std::string(text.get()), source) << acc().name;
}

TEST_P(AccessorTest, EveryCallGivesAFreshCopy) {
    Text a(acc().get());
    Text b(acc().get());
    ASSERT_TRUE(a && b) << acc().name;
    EXPECT_NE(a.get(), b.get()) << acc().name;
    EXPECT_STREQ(a.get(), b.get()) << acc().name;
    a.get()[0] = 'X';  // the caller owns its copy; the next one is untouched
    Text c(acc().get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c.get()[0], '<') << acc().name;
}

TEST_P(AccessorTest, EnvelopeIsWholeBlocksAndOpensByItsBytes) {
    EXPECT_GT(env().size, 0u);
    EXPECT_EQ(env().size % 16, 0u) << acc().name;
    Text viaBytes(get_ydb_str(env().bytes, env().size));
    Text viaAccessor(acc().get());
    ASSERT_TRUE(viaBytes && viaAccessor);
    EXPECT_STREQ(viaBytes.get(), viaAccessor.get());
}

// The decoder reserves the dictionary the stream records: one fitted to
// the text keeps the cost of opening a database near the size of its text.
TEST_P(AccessorTest, DictionaryFitsTheText) {
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, NULL);
    int xz_len = 0;
    std::unique_ptr<u_int8_t, decltype(&free)> xz(
        tools_aes_decrypt(&ctx, env().bytes, static_cast<int>(env().size), &xz_len), &free);
    ASSERT_TRUE(xz) << acc().name;
    Text text(acc().get());
    ASSERT_TRUE(text) << acc().name;
    const u_int32_t dict = test_support::xz_dict_size(xz.get(), static_cast<size_t>(xz_len));
    ASSERT_NE(dict, 0u) << acc().name << ": no LZMA2 block header";
    EXPECT_LE(dict, test_support::xz_fitting_dict(strlen(text.get())))
        << acc().name << ": a dictionary of " << dict << " bytes for " << strlen(text.get()) << " bytes of text";
}

TEST_P(AccessorTest, LoadsThroughTheFacade) {
    Text text(acc().get());
    std::string error;
    ydbs_test::Db db = ydbs_test::loadText(text.get(), &error);
    ASSERT_TRUE(db) << acc().name << ": " << error;
}

TEST_P(AccessorTest, DamagedEnvelopesGiveNull) {
    std::vector<u_int8_t> copy(env().bytes, env().bytes + env().size);
    // Any one changed byte garbles its cipher block and the next: the .xz
    // checks (or the padding, for the last block) fail.
    for (size_t at : {size_t(0), copy.size() / 2, copy.size() - 17, copy.size() - 1}) {
        std::vector<u_int8_t> bad(copy);
        bad[at] ^= 0x5a;
        Text t(get_ydb_str(bad.data(), static_cast<uint32_t>(bad.size())));
        EXPECT_FALSE(t) << acc().name << " byte " << at;
    }
    // Cut short: not whole blocks, one block less, nothing at all.
    EXPECT_FALSE(Text(get_ydb_str(copy.data(), static_cast<uint32_t>(copy.size() - 3)))) << acc().name;
    EXPECT_FALSE(Text(get_ydb_str(copy.data(), static_cast<uint32_t>(copy.size() - 16)))) << acc().name;
    EXPECT_FALSE(Text(get_ydb_str(copy.data(), 0))) << acc().name;
}

INSTANTIATE_TEST_SUITE_P(Databases, AccessorTest, ::testing::Range(size_t(0), ydbs_test::kAccessorCount),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(ydbs_test::accessors()[info.param].name);
                         });

// An envelope of our own making, for damage inside the .xz data under an
// intact cipher.
std::vector<u_int8_t> envelopeOf(const std::vector<u_int8_t>& xz) {
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, NULL);
    int n = 0;
    u_int8_t* c = tools_aes_encrypt(&ctx, xz.data(), static_cast<int>(xz.size()), &n);
    std::vector<u_int8_t> out(c, c + n);
    free(c);
    return out;
}

TEST(YdbEnvelope, DamagedCompressedDataUnderAnIntactCipherGivesNull) {
    const std::string text =
        "<NodesDefinition><node name=\"n\" size=\"0x4.0\"><field name=\"f\" size=\".8\" />"
        "</node></NodesDefinition>\n";
    std::vector<u_int8_t> xz(text.size() + 1024);
    const int32_t n = xz_compress(6, reinterpret_cast<const u_int8_t*>(text.data()),
                                  static_cast<u_int32_t>(text.size()), xz.data(), static_cast<u_int32_t>(xz.size()));
    ASSERT_GT(n, 0);
    xz.resize(static_cast<size_t>(n));

    std::vector<u_int8_t> good = envelopeOf(xz);
    Text opened(get_ydb_str(good.data(), static_cast<uint32_t>(good.size())));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened.get()), text);

    struct Case {
        const char* what;
        size_t at;
    };
    const Case cases[] = {{"stream header", 2},
                          {"compressed data", xz.size() / 2},
                          {"index", xz.size() - 14},
                          {"stream footer magic", xz.size() - 1}};
    for (const Case& c : cases) {
        std::vector<u_int8_t> bad(xz);
        bad[c.at] ^= 0x01;
        std::vector<u_int8_t> env = envelopeOf(bad);
        EXPECT_FALSE(Text(get_ydb_str(env.data(), static_cast<uint32_t>(env.size())))) << c.what;
    }
    // Truncated .xz data: the stream never ends.
    std::vector<u_int8_t> cut(xz.begin(), xz.begin() + static_cast<long>(xz.size() / 2));
    std::vector<u_int8_t> env = envelopeOf(cut);
    EXPECT_FALSE(Text(get_ydb_str(env.data(), static_cast<uint32_t>(env.size()))));
    EXPECT_FALSE(Text(get_ydb_str(nullptr, 16)));
}

TEST(YdbEnvelope, DeviceKindsPickTheirDatabase) {
    struct Case {
        dm_dev_id_t kind;
        char* (*want)(void);  // null: no database
    };
    const Case cases[] = {
        {DeviceOrvel, nullptr},           {DeviceQuist, nullptr},
        {DeviceDremm, nullptr},           {DeviceDremmMF, nullptr},
        {DeviceOrvel2, nullptr},          {DevicePallo, nullptr},
        {DeviceVexor, get_ydb_vexor_str}, {DeviceVexorB0, get_ydb_vexor_b0_str},
        {DeviceKurren, nullptr},          {DeviceTrelle, nullptr},
        {DeviceGorv, get_ydb_gorv_str},   {DeviceFenn, get_ydb_fenn_str},
        {DeviceBrask, get_ydb_brask_str}, {DeviceLomar, get_ydb_lomar_str},
        {DeviceMarlo, nullptr},           {DeviceTalvi, nullptr},
        {DeviceEndMarker, nullptr},
    };
    for (const Case& c : cases) {
        Text got(get_ydb_str_by_dev_id(c.kind));
        if (c.want == nullptr) {
            EXPECT_FALSE(got) << "kind " << c.kind;
            continue;
        }
        Text want(c.want());
        ASSERT_TRUE(got && want) << "kind " << c.kind;
        EXPECT_STREQ(got.get(), want.get()) << "kind " << c.kind;
    }
    EXPECT_FALSE(Text(get_ydb_str_by_dev_id(static_cast<dm_dev_id_t>(-1))));
}

// The same envelopes opened by the command-line tools, with the build's key
// and vector, and checked by xmllint.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    void TearDown() override { EXPECT_TRUE(tmp_.remove()); }
    static int run(const std::string& cmd) { return test_support::run_process("/bin/sh", {"-c", cmd}).exit_code; }
    test_support::TempDir tmp_{"ydb_dbs_test"};
};

TEST_F(CommandLine, EnvelopesOpenWithOpensslAndXzAndPassXmllint) {
    ASSERT_EQ(strlen(YDB_AES_KEY), 64u);
    ASSERT_EQ(strlen(YDB_AES_IV), 32u);
    for (size_t i = 0; i < ydbs_test::kAccessorCount; ++i) {
        const std::string name = ydbs_test::accessors()[i].name;
        const std::string enc = tmp_.file(name + ".enc"), xz = tmp_.file(name + ".xz"), xml = tmp_.file(name + ".xml");
        ASSERT_TRUE(test_support::write_file(
            enc, std::string(reinterpret_cast<const char*>(kEnvelopes[i].bytes), kEnvelopes[i].size)));
        ASSERT_EQ(run("openssl enc -d -aes-256-cbc -K " YDB_AES_KEY " -iv " YDB_AES_IV " -in '" + enc + "' -out '" +
                      xz + "'"),
                  0)
            << name;
        ASSERT_EQ(run("xz -dc '" + xz + "' > '" + xml + "'"), 0) << name;
        EXPECT_EQ(run("xmllint --noout '" + xml + "'"), 0) << name;
        Text text(ydbs_test::accessors()[i].get());
        ASSERT_TRUE(text);
        EXPECT_EQ(test_support::read_file(xml), std::string(text.get())) << name;
    }
}

}  // namespace
