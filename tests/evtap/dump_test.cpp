// Dump files: save and load round trips, every load check by a crafted file,
// the header bytes against od, and the listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "evtap_support.h"
#include "trc_trace_dump.h"
#include "trc_utils.h"

namespace {

// The stream closes when f goes out of scope, so the bytes are in the file once this returns.
// Binary mode and the explicit length let NUL bytes through.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites four bytes in place, highest byte first, so s must already reach at + 4. For example
// 8080 (0x1f90) becomes 00 00 1f 90.
void put_be32(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

// A file written by hand: header fields at their byte positions, then the
// optional CR-space block and the words.
struct RawDump {
    // The explicit length keeps the NUL as the fourth byte. bytes() copies exactly four, so a
    // replacement must hold at least four too.
    std::string sig = std::string("Vtx\0", 4);
    uint32_t major = 1;
    uint32_t minor = 8080;
    uint32_t freq = 0;
    uint32_t dev = TRC_VTX_DEV_FERROX;
    // The defaults form a file that loads: two events of 8 bytes agree with event_bytes = 16. The
    // counts in the header and the bytes written are separate fields, so a case can make them
    // disagree.
    uint32_t event_num = 2;
    uint32_t chunk = 32;
    uint32_t ts_id = 0;
    uint32_t cr_included = 0;
    size_t cr_bytes = 0;      // CR-space bytes actually written
    size_t event_bytes = 16;  // event bytes actually written

    // Builds the 64-byte header, then the CR-space bytes, then the event bytes, which is the order
    // the loader reads them in. Header bytes that no field covers stay zero.
    std::string bytes() const {
        std::string s(64, '\0');
        memcpy(&s[0], sig.data(), 4);
        put_be32(s, 16, major);
        put_be32(s, 20, minor);
        put_be32(s, 24, freq);
        put_be32(s, 28, dev);
        put_be32(s, 32, event_num);
        put_be32(s, 36, chunk);
        put_be32(s, 40, ts_id);
        put_be32(s, 44, cr_included);
        for (size_t i = 0; i < cr_bytes; ++i) {
            // The four bytes of a word share one value, and the value restarts at 0 after word
            // 250.
            s.push_back(static_cast<char>(i / 4 % 251));
        }
        for (size_t i = 0; i < event_bytes; ++i) {
            // Event bytes count up from 0x10, so a byte's value tells its place: the default
            // sixteen run from 0x10 to 0x1F.
            s.push_back(static_cast<char>(0x10 + i));
        }
        return s;
    }
};

class DumpFile : public ::testing::Test {
protected:
    // Every test starts in a directory made for it. The checks with entries_of rely on that, as
    // they compare the whole listing.
    void SetUp() override { dir_ = make_temp_dir("evtap_dump"); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Builds a dump in memory that the caller releases with trc_dump_destroy. The zeroed allocation
// leaves signature and version at 0; a test that reads them without saving and loading first has
// to set them itself.
trc_dump* make_dump(uint32_t n, bool with_cr, trc_vtx_device_enum dev) {
    trc_dump* d = static_cast<trc_dump*>(calloc(1, sizeof(trc_dump)));
    tools_evtap_dump_header* h = &d->dump_header.static_header;
    h->dev_freq = 1000;
    h->vtx_device_type = dev;
    h->event_num = n;
    h->chunk_size = 32;
    h->ts_event_id = 510;
    h->is_cr_cf_included = with_cr ? 1 : 0;
    h->trc_mode = TRC_TRACE_MODE_MEM;
    h->mem_mode = TRC_MEM_ACCESS_DMEM_DEV;
    // Without with_cr the loop ends at once and the block stays zero. The product wraps from i =
    // 256 on, which is well defined for unsigned values.
    for (uint32_t i = 0; i < TRC_DUMP_CR_CF_VALUES && with_cr; ++i) {
        d->dump_header.cr_cf_values[i] = i * 0x01010101u;
    }
    d->events = static_cast<trc_event*>(malloc(n * sizeof(trc_event)));
    for (uint32_t i = 0; i < n; ++i) {
        // Event i holds i + 1 times the base word, so each one differs from its neighbour: the
        // second is 0x02468ACF13579BDE.
        trc_event_init64(&d->events[i], 0x0123456789ABCDEFull * (i + 1), dev);
    }
    return d;
}

TEST_F(DumpFile, SaveLoadSaveIsByteIdentical) {
    for (bool with_cr : {false, true}) {
        trc_dump* d = make_dump(10, with_cr, TRC_VTX_DEV_WZ);
        const std::string a = path(with_cr ? "a_cr.trc" : "a.trc");
        const std::string b = path(with_cr ? "b_cr.trc" : "b.trc");
        ASSERT_EQ(trc_dump_save_file(d, a.c_str()), TRC_RET_OK) << trc_get_err_msg();
        const std::string first = read_file(a);
        // 64 header bytes plus 10 events of 8 bytes make 144; the CR-space block adds 2048, which
        // makes 2192.
        EXPECT_EQ(first.size(), with_cr ? 2192u : 144u);
        trc_dump* back = trc_dump_load_file(a.c_str());
        ASSERT_NE(back, nullptr) << trc_get_err_msg();
        EXPECT_EQ(memcmp(back->events, d->events, 80), 0);
        // This holds without the block as well: d then has zeros there, so the loaded dump must
        // have zeros too.
        EXPECT_EQ(
            memcmp(back->dump_header.cr_cf_values, d->dump_header.cr_cf_values, sizeof(d->dump_header.cr_cf_values)),
            0);
        // make_dump set neither the signature nor the version, so these values were put in by the
        // save and came back through the file.
        EXPECT_STREQ(back->dump_header.static_header.signature, "Vtx");
        EXPECT_EQ(back->dump_header.static_header.ver_minor, 8080u);
        EXPECT_EQ(back->dump_header.static_header.mem_mode, TRC_MEM_ACCESS_DMEM_DEV);
        // Saving the loaded dump again shows that nothing in the file gets lost or changed on the
        // way through memory, including header fields not compared above.
        ASSERT_EQ(trc_dump_save_file(back, b.c_str()), TRC_RET_OK);
        EXPECT_EQ(read_file(b), first);
        trc_dump_destroy(back);
        trc_dump_destroy(d);
    }
}

TEST_F(DumpFile, SaveRefusesNoEvents) {
    trc_dump* d = make_dump(1, false, TRC_VTX_DEV_FERROX);
    // The event array stays allocated and only the count is cleared, so the refusal comes from the
    // header's count.
    d->dump_header.static_header.event_num = 0;
    const std::string p = path("none.trc");
    EXPECT_EQ(trc_dump_save_file(d, p.c_str()), TRC_RET_GENERAL_ERR);
    EXPECT_STREQ(trc_get_err_msg(), "Number of events is: 0");
    struct stat st;
    // The refusal has to come before the file is created, so the path must not exist afterwards.
    EXPECT_NE(stat(p.c_str(), &st), 0);
    trc_dump_destroy(d);
    EXPECT_EQ(trc_dump_destroy(nullptr), TRC_RET_INVALID_OBJ_ERR);
}

// A save that cannot be completed (here the file-size limit of the process
// cuts the write, as a full disk would) leaves the file it was to replace
// as it was, and nothing of the new one.
TEST_F(DumpFile, FailedSaveLeavesTheOldFileAndNoPartOfTheNew) {
    trc_dump* old = make_dump(10, false, TRC_VTX_DEV_FERROX);
    const std::string p = path("kept.trc");
    ASSERT_EQ(trc_dump_save_file(old, p.c_str()), TRC_RET_OK) << trc_get_err_msg();
    const std::string before = read_file(p);
    // This one needs 64 + 2048 + 4096 * 8 = 34880 bytes, far over the 4096-byte limit set below,
    // while the old dump took 144.
    trc_dump* big = make_dump(4096, true, TRC_VTX_DEV_WZ);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Lowers the soft limit and leaves the hard one alone, since an unprivileged process could not
    // raise the hard limit again afterwards.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
    // EFBIG and the save can report it. This has to be in place before the limit drops.
    void (*prev)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const trc_return_code rc = trc_dump_save_file(big, p.c_str());
    // The limit goes back before the signal handler does, and both before the checks, so that test
    // output written to a file is not cut by the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, prev);
    EXPECT_EQ(rc, TRC_RET_GENERAL_ERR);
    // Only the start of the message is fixed, so the test doesn't depend on which step of the save
    // hits the limit.
    EXPECT_EQ(std::string(trc_get_err_msg()).rfind("Failed to ", 0), 0u) << trc_get_err_msg();
    EXPECT_EQ(read_file(p), before);
    // The listing also shows that no temporary file was left behind.
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"kept.trc"});
    trc_dump_destroy(big);
    trc_dump_destroy(old);
}

// A saved file replaces what a symbolic link names (the link stays) and
// keeps the mode the old file had.
TEST_F(DumpFile, SaveReplacesWhatALinkNamesWithItsMode) {
    trc_dump* d = make_dump(3, false, TRC_VTX_DEV_FERROX);
    const std::string real = path("real.trc");
    write_file(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // A relative target is resolved from the link's own folder, not from the working directory of
    // the test.
    ASSERT_EQ(symlink("real.trc", path("link.trc").c_str()), 0);
    ASSERT_EQ(trc_dump_save_file(d, path("link.trc").c_str()), TRC_RET_OK) << trc_get_err_msg();
    struct stat st;
    // lstat looks at the link itself and would show a regular file here if the save had replaced
    // the link. The stat below follows it to the target.
    ASSERT_EQ(lstat(path("link.trc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits, including set-id and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 64 + 3 * 8);
    EXPECT_EQ(entries_of(dir_), (std::vector<std::string>{"link.trc", "real.trc"}));
    trc_dump_destroy(d);
}

// A dump goes where its path leads. A path that names an open descriptor,
// by any spelling or link, is written through it, at its offset: what the
// descriptor's file held stays (an appended log keeps its earlier lines).
// A link to a file not made yet stays, and the dump is made where it
// points, with nothing else left in that folder.
struct LeadCase {
    const char* name;
    std::string path;    // "{fd}": the descriptor's number; relative: in the case's folder
    int flags;           // of a descriptor on app.log holding "earlier\n"; 0: none
    std::string link;    // "out.link" links to this, when given
    std::string holder;  // the file that holds the dump afterwards
    std::string before;  // what it holds before the dump
};

// Fills in the first "{fd}" and returns other strings unchanged: "/dev/fd/{fd}" with 7 gives
// "/dev/fd/7".
std::string with_fd(std::string s, int fd) {
    const size_t at = s.find("{fd}");
    return at == std::string::npos ? s : s.replace(at, 4, std::to_string(fd));
}

TEST_F(DumpFile, SaveGoesWhereThePathLeads) {
    trc_dump* d = make_dump(3, false, TRC_VTX_DEV_FERROX);
    // A plain save gives the reference bytes that each case must find after the text its file held
    // before.
    ASSERT_EQ(trc_dump_save_file(d, path("ref.trc").c_str()), TRC_RET_OK) << trc_get_err_msg();
    const std::string dump = read_file(path("ref.trc"));
    const LeadCase cases[] = {
        // clang-format off
        {"dev_fd_appending",     "/dev/fd/{fd}",       O_WRONLY | O_APPEND, "",             "app.log",      "earlier\n"},
        {"dev_fd_at_its_offset", "/dev/fd/{fd}",       O_WRONLY,            "",             "app.log",      "earlier\n"},
        {"proc_self_fd",         "/proc/self/fd/{fd}", O_WRONLY | O_APPEND, "",             "app.log",      "earlier\n"},
        {"link_to_dev_fd",       "out.link",           O_WRONLY | O_APPEND, "/dev/fd/{fd}", "app.log",      "earlier\n"},
        {"dangling_link",        "out.link",           0,                   "sub/real.trc", "sub/real.trc", ""},
        // clang-format on
    };
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    for (const LeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so app.log starts empty and a link can be made
        // again. The results are ignored because in the first round there is nothing to remove.
        unlink(path("app.log").c_str());
        unlink(path("out.link").c_str());
        unlink(path("sub/real.trc").c_str());
        int fd = -1;
        // 0 can stand for "no descriptor" because the cases that open one use O_WRONLY, which is
        // not 0.
        if (c.flags != 0) {
            fd = open(path("app.log").c_str(), c.flags | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            // Moves the descriptor to offset 8. Without O_APPEND the dump lands after "earlier\n"
            // only if it is written through this descriptor: opening /dev/fd/N anew on Linux
            // starts at offset 0 and would overwrite the line.
            ASSERT_EQ(write(fd, c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
        }
        if (!c.link.empty()) {
            // The link is made after the descriptor is opened, because its target may contain the
            // descriptor's number.
            ASSERT_EQ(symlink(with_fd(c.link, fd).c_str(), path("out.link").c_str()), 0);
        }
        const std::string p = c.path[0] == '/' ? with_fd(c.path, fd) : path(c.path);
        // The check runs on the very path that is then saved. It must leave the file and the
        // offset alone, or the comparison of the contents below fails.
        EXPECT_EQ(trc_dump_check_path(p.c_str(), nullptr), TRC_RET_OK) << trc_get_err_msg();
        EXPECT_EQ(trc_dump_save_file(d, p.c_str()), TRC_RET_OK) << trc_get_err_msg();
        if (fd >= 0) {
            close(fd);
        }
        EXPECT_EQ(read_file(path(c.holder)), c.before + dump);
        struct stat st;
        if (!c.link.empty()) {
            ASSERT_EQ(lstat(path("out.link").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        // Just the dangling link leads into sub. For the other cases the folder must stay empty,
        // and for that one it holds the dump and no temporary file.
        EXPECT_EQ(entries_of(path("sub")),
                  c.flags == 0 ? std::vector<std::string>{"real.trc"} : std::vector<std::string>{});
    }
    trc_dump_destroy(d);
}

// Where a dump can be saved, checked before any event is collected.
TEST_F(DumpFile, CheckPathRefusesWhatASaveCouldNotReplace) {
    write_file(path("run.cfg"), "OP1 wz\n");
    write_file(path("plain"), "x");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("run.cfg", path("cfg.link").c_str()), 0);
    // A hard link shares the inode of run.cfg and has no link to resolve, so comparing resolved
    // path names would not reveal that both are the same file.
    ASSERT_EQ(link(path("run.cfg").c_str(), path("cfg.hard").c_str()), 0);
    const std::string cfg = path("run.cfg");
    // The two links point at each other, so resolving either one ends in ELOOP.
    ASSERT_EQ(symlink("loop.b", path("loop.a").c_str()), 0);
    ASSERT_EQ(symlink("loop.a", path("loop.b").c_str()), 0);
    // Descriptors: one that only reads, one no longer open, one on the
    // configuration file, one that writes.
    const int read_only = open(path("plain").c_str(), O_RDONLY);
    const int on_cfg = open(cfg.c_str(), O_WRONLY);
    const int writes = open(path("plain").c_str(), O_WRONLY);
    // Duplicating and closing gives a number that is surely not open. It has to come after the
    // other opens, because open takes the lowest free number and would hand this one out again.
    const int closed = dup(read_only);
    close(closed);
    ASSERT_TRUE(read_only >= 0 && on_cfg >= 0 && writes >= 0);
    const std::string ro_path = "/dev/fd/" + std::to_string(read_only);
    const std::string closed_path = "/proc/self/fd/" + std::to_string(closed);
    const std::string cfg_fd_path = "/dev/fd/" + std::to_string(on_cfg);
    // Each path is checked with run.cfg as the input. An empty error means TRC_RET_OK, and any
    // other text must match the whole message, including its final line feed.
    struct Case {
        std::string out;
        std::string error;  // empty: the path is fine
    } const cases[] = {
        {path("new.trc"), ""},
        {path("plain"), ""},
        {path("sub/new.trc"), ""},
        {path("missing/x.trc"), "Output file: " + path("missing/x.trc") + " can't be written, Reason: directory " +
                                    path("missing") + ": No such file or directory\n"},
        {path("plain/x.trc"), "Output file: " + path("plain/x.trc") + " can't be written, Reason: directory " +
                                  path("plain") + ": Not a directory\n"},
        {path("sub"), "Output file: " + path("sub") + " can't be written, Reason: Is a directory\n"},
        // The configuration file by another spelling, a link or a second name.
        {dir_ + "/./run.cfg",
         "Output file: " + dir_ + "/./run.cfg is the same file as the input: " + cfg + ", refusing to overwrite it\n"},
        {path("cfg.link"), "Output file: " + path("cfg.link") + " is the same file as the input: " + cfg +
                               ", refusing to overwrite it\n"},
        {path("cfg.hard"), "Output file: " + path("cfg.hard") + " is the same file as the input: " + cfg +
                               ", refusing to overwrite it\n"},
        {path("loop.a"),
         "Output file: " + path("loop.a") + " can't be written, Reason: Too many levels of symbolic links\n"},
        // A descriptor is written in place: it must be open for writing.
        {"/dev/fd/" + std::to_string(writes), ""},
        {ro_path, "Output file: " + ro_path + " can't be written, Reason: Bad file descriptor\n"},
        {closed_path, "Output file: " + closed_path + " can't be written, Reason: Bad file descriptor\n"},
        {cfg_fd_path,
         "Output file: " + cfg_fd_path + " is the same file as the input: " + cfg + ", refusing to overwrite it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const trc_return_code rc = trc_dump_check_path(c.out.c_str(), cfg.c_str());
        EXPECT_EQ(rc, c.error.empty() ? TRC_RET_OK : TRC_RET_IO_ERR);
        if (!c.error.empty()) {
            // One side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(trc_get_err_msg(), c.error);
        }
    }
    // Without an input only the place is checked.
    EXPECT_EQ(trc_dump_check_path(cfg.c_str(), nullptr), TRC_RET_OK);
    close(read_only);
    close(on_cfg);
    close(writes);
}

// A device takes the dump in place: nothing is renamed over it.
TEST_F(DumpFile, SaveToADeviceWritesIntoIt) {
    trc_dump* d = make_dump(3, false, TRC_VTX_DEV_FERROX);
    EXPECT_EQ(trc_dump_check_path("/dev/null", nullptr), TRC_RET_OK) << trc_get_err_msg();
    ASSERT_EQ(trc_dump_save_file(d, "/dev/null"), TRC_RET_OK) << trc_get_err_msg();
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    // Had the save renamed a file over the path, a regular file would stand here instead of the
    // character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    trc_dump_destroy(d);
}

// The header on disk, read back by od as big-endian 32-bit words.
TEST_F(DumpFile, HeaderAgreesWithOdBigEndian) {
    trc_dump* d = make_dump(3, false, TRC_VTX_DEV_NRL);
    // This and the timestamp id below differ from the values make_dump sets, so fields that
    // changed places would show up in the words.
    d->dump_header.static_header.chunk_size = 16;
    d->dump_header.static_header.ts_event_id = 255;
    const std::string p = path("od.trc");
    ASSERT_EQ(trc_dump_save_file(d, p.c_str()), TRC_RET_OK);
    // -w4 puts one word on a line, -An drops the offsets and -N64 stops after the header. Without
    // -v, od would fold the repeated zero lines into a "*" and the count of 16 words would not
    // come out.
    ProcessResult r = run_process("/usr/bin/od", {"-An", "-v", "-tx4", "-w4", "--endian=big", "-N64", p});
    ASSERT_EQ(r.status(), 0) << r.err;
    std::vector<std::string> words;
    std::istringstream in(r.out);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    // Fatal on a mismatch, since the checks below index words up to 15.
    ASSERT_EQ(words.size(), 16u);
    EXPECT_EQ(words[0], "56747800");   // "Vtx" and its NUL
    EXPECT_EQ(words[4], "00000001");   // major
    EXPECT_EQ(words[5], "00001f90");   // minor 8080
    EXPECT_EQ(words[6], "000003e8");   // 1000 MHz
    EXPECT_EQ(words[7], "0000000a");   // nrl
    EXPECT_EQ(words[8], "00000003");   // events
    EXPECT_EQ(words[9], "00000010");   // chunk
    EXPECT_EQ(words[10], "000000ff");  // timestamp id
    EXPECT_EQ(words[11], "00000000");  // no CR-space block
    EXPECT_EQ(words[12], "00000021");  // mem_mode 2 high nibble, trc_mode 1 low nibble
    // These words must be written as zeros: the rest of the signature area at 1 to 3 and the end
    // of the header at 13 to 15.
    for (int i : {1, 2, 3, 13, 14, 15}) {
        EXPECT_EQ(words[i], "00000000") << i;
    }
    trc_dump_destroy(d);
}

struct LoadCase {
    const char* name;
    RawDump dump;
    const char* expected;  // error text with %s for the path; none = loads
};

// Starts from the well-formed default and lets f change it, so a case states just what sets it
// apart from a file that loads.
RawDump with(std::function<void(RawDump&)> f) {
    RawDump d;
    f(d);
    return d;
}

// DumpFile is already a googletest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DumpLoad : public DumpFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(DumpLoad, Checks) {
    const LoadCase& c = GetParam();
    const std::string p = path("case.trc");
    write_file(p, c.dump.bytes());
    trc_dump* d = trc_dump_load_file(p.c_str());
    if (c.expected == nullptr) {
        ASSERT_NE(d, nullptr) << trc_get_err_msg();
        trc_dump_destroy(d);
        return;
    }
    EXPECT_EQ(d, nullptr);
    char want[2048];
    // The expected text is itself the format. Texts without a %s ignore the extra argument, and a
    // literal percent sign in a new one would have to be doubled.
    snprintf(want, sizeof(want), c.expected, p.c_str());
    EXPECT_STREQ(trc_get_err_msg(), want);
}

// The cases around the default size show the limits: 17 event bytes are one too many, and 15 leave
// 79 bytes where 64 + 2 * 8 = 80 are needed. In old_minor_without_cr_block the 16 event bytes are
// taken as the first four words of the CR-space block, so the read fails at index 4.
const LoadCase kLoadCases[] = {
    {"well_formed", RawDump(), nullptr},
    {"signature_byte0", with([](RawDump& d) { d.sig = std::string("Wtx\0", 4); }),
     "Invalid/Corrupted TRC file (%s), expected trc signature: Vtx, got in file: Wtx"},
    {"signature_nul", with([](RawDump& d) { d.sig = "Vtxy"; }),
     "Invalid/Corrupted TRC file (%s), expected trc signature: Vtx, got in file: Vtxy"},
    {"major_2", with([](RawDump& d) { d.major = 2; }), "TRC file version major(2) is larger the current version(1)"},
    // Before minor 8080 the CR-space block is always there.
    {"old_minor_reads_cr_block", with([](RawDump& d) {
         // cr_included stays 0, so the version alone makes the loader take these 2048 bytes as the
         // block before it reads the events.
         d.minor = 8079;
         d.cr_bytes = 2048;
     }),
     nullptr},
    {"old_minor_without_cr_block", with([](RawDump& d) { d.minor = 8079; }),
     "Failed to read dump header dowrd[4] from dump file , Reason: unexpected end of file"},
    {"no_events", with([](RawDump& d) { d.event_num = 0; }), "Dump file contains no events"},
    {"family_unknown", with([](RawDump& d) { d.dev = TRC_VTX_DEV_UNKNOWN; }),
     "Failed to get  HW event size of the device: unknown"},
    {"family_beyond", with([](RawDump& d) { d.dev = 77; }), "Failed to get  HW event size of the device: unknown"},
    {"one_byte_more", with([](RawDump& d) { d.event_bytes = 17; }),
     "Invalid/Corrupted TRC file (%s), read all 2 events as indecated in header,but the file contains more evetns."},
    {"ends_inside_a_word", with([](RawDump& d) { d.event_bytes = 15; }),
     "Invalid/Corrupted TRC file (%s), the header indicates 2 events (80 bytes) but the file holds 79 bytes"},
    // A header alone that announces 2^32-1 words must not size 32 GiB.
    {"huge_count_short_file", with([](RawDump& d) {
         // 4294967295 * 8 + 64 = 34359738424 needs 64-bit arithmetic. In 32 bits the sum would
         // wrap to 56, which a file of 64 bytes would seem to satisfy.
         d.event_num = 0xFFFFFFFFu;
         d.event_bytes = 0;
     }),
     "Invalid/Corrupted TRC file (%s), the header indicates 4294967295 events (34359738424 bytes) but the file holds "
     "64 bytes"},
    {"header_only", with([](RawDump& d) { d.event_bytes = 0; }),
     "Invalid/Corrupted TRC file (%s), the header indicates 2 events (80 bytes) but the file holds 64 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Files, DumpLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

TEST_F(DumpFile, ShortHeaderAndMissingFile) {
    const std::string p = path("short.trc");
    // Ten bytes end inside the 64-byte header, so the load stops before any field is checked.
    write_file(p, std::string(10, 'V'));
    EXPECT_EQ(trc_dump_load_file(p.c_str()), nullptr);
    EXPECT_STREQ(trc_get_err_msg(), "Failed to read evtap dump file, Reason: unexpected end of file");
    const std::string missing = path("missing.trc");
    EXPECT_EQ(trc_dump_load_file(missing.c_str()), nullptr);
    EXPECT_EQ(std::string(trc_get_err_msg()),
              "Failed to open the dump file for reading: " + missing + ", Reason: No such file or directory");
}

// A pipe can't seek and has no file size to hold against the header, so the loader has to get by
// with reading alone.
TEST_F(DumpFile, ReadsFromAPipe) {
    RawDump raw;
    const std::string bytes = raw.bytes();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The 80 bytes fit into the pipe's buffer, so this write returns although nobody reads yet.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the write end closed, a read after the last event meets the end of the data. If it
    // stayed open, such a read would wait forever.
    close(fds[1]);
    const std::string p = "/dev/fd/" + std::to_string(fds[0]);
    trc_dump* d = trc_dump_load_file(p.c_str());
    ASSERT_NE(d, nullptr) << trc_get_err_msg();
    // Byte 7 of the second event is the last of the sixteen, 0x10 + 15 = 0x1F, so the data arrived
    // complete and in order.
    EXPECT_EQ(d->events[1].event_data[7], 0x1F);
    trc_dump_destroy(d);
    close(fds[0]);
}

TEST_F(DumpFile, WdlStopsAtTheFirstWord) {
    RawDump raw;
    raw.dev = TRC_VTX_DEV_WDL;
    const std::string p = path("wdl.trc");
    write_file(p, raw.bytes());
    // For this device the load ends the process with code 1 instead of returning null, so it has
    // to run in the child process that EXPECT_EXIT starts.
    EXPECT_EXIT(trc_dump_load_file(p.c_str()), ::testing::ExitedWithCode(1), "");
}

TEST_F(DumpFile, Listing) {
    trc_dump* d = make_dump(2, false, TRC_VTX_DEV_FERROX);
    // Nothing is saved or loaded here, so the version that the listing prints has to be set by
    // hand.
    d->dump_header.static_header.ver_major = 1;
    d->dump_header.static_header.ver_minor = 8080;
    // Starts at a value other than the expected one, so the check can't pass unless trc_dump_print
    // ran and returned its result.
    int rc = -1;
    const std::string text = capture_stream([&](FILE* f) { rc = trc_dump_print(d, f); });
    ASSERT_EQ(rc, TRC_RET_OK);
    EXPECT_EQ(text,
              "Dump Header:\n"
              "------------\n"
              "TRC dump version                 : 1.8080\n"
              "Device frequency                 : 0x3e8 (1000)\n"
              "Veltrane device type             : 0x0 (fx1)\n"
              "Events Num                       : 2\n"
              "\n\n"
              "Events:\n"
              "-------\n"
              "    0 (%32 =  0) 0x0123456789ABCDEF\n"
              "    1 (%32 =  1) 0x02468ACF13579BDE\n");
    trc_dump_destroy(d);
}

}  // namespace
