// A hardware access that serves contexts from memory: images per context
// kind and number, failures scripted per number, and a count of every call,
// so that contexts and the dump driver can be exercised without a device.
#ifndef TESTS_QSNAP_FAKE_HW_ACCESS_H
#define TESTS_QSNAP_FAKE_HW_ACCESS_H

#include <signal.h>
#include <string.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hw_access.h"
#include "stop.h"

// Answers context reads by copying a stored image, chosen by Kind and number, into the caller's
// buffer, or zeros if there is none. The reads generated by FAKE_READ meet in read(), which looks
// for a stop, records the request, then applies a scripted failure before any image. Memory reads
// go through readIcm instead, with a log and a failure setting of their own. Tests fill the public
// fields before a run and inspect them afterwards; nothing here resets them.
enum class Kind { QpRequestor, QpResponder, QpCommon, Srq, Cq, Eq, Mkey, Sxd, Icm };

class FakeHwAccess : public QSnap::HwAccess {
public:
    std::map<std::pair<Kind, u_int32_t>, std::array<u_int8_t, 64>> images;
    // Keyed without the Kind, so an entry fails that number for whichever context is read.
    std::map<u_int32_t, QSnap::QsnapException> failures;  // by context number
    std::vector<std::pair<Kind, u_int32_t>> reads;
    // The highest number, itself included, reported alike for each context kind.
    u_int64_t maxIndex = 0xffffff;
    int clears = 0;
    int releases = 0;
    int closes = 0;
    // What readIcm was handed last, every request (address, size) it
    // served, and after how many it fails (-1: never).
    u_int8_t* icmData = nullptr;
    u_int64_t icmSize = 0;
    std::vector<std::pair<u_int64_t, u_int64_t>> icmReads;
    int icmFailAfter = -1;
    // The context number whose read finds a stop asked for (-1: none).
    int64_t stopAt = -1;

    // `size` must not exceed 64, the length of the array. A shorter image is padded with zeros,
    // and a second put for the same key replaces the first.
    void put(Kind k, u_int32_t n, const u_int8_t* image, size_t size = 64) {
        std::array<u_int8_t, 64> a{};
        memcpy(a.data(), image, size);
        images[std::make_pair(k, n)] = a;
    }

    virtual void openDeviceContext(mfile* mf) { _mf = mf; }
    virtual void closeDeviceContext() { ++closes; }
    virtual void clearSemaphore() { ++clears; }
    virtual void releaseOwnSemaphores() { ++releases; }

// Defines a read that forwards to read() and a write that does nothing. Size must agree with the
// matching size getter below, for example 8 for Sxd.
#define FAKE_READ(Name, K, Size)                                                    \
    virtual void readContext##Name(QSnap::DeviceContext* dc) { read(dc, K, Size); } \
    virtual void writeContext##Name(QSnap::DeviceContext*) {}
    FAKE_READ(QpRequestor, Kind::QpRequestor, 64)
    FAKE_READ(QpResponder, Kind::QpResponder, 64)
    FAKE_READ(QpCommon, Kind::QpCommon, 64)
    FAKE_READ(Srq, Kind::Srq, 64)
    FAKE_READ(Cq, Kind::Cq, 64)
    FAKE_READ(Eq, Kind::Eq, 64)
    FAKE_READ(Mkey, Kind::Mkey, 64)
    FAKE_READ(Sxd, Kind::Sxd, 8)
#undef FAKE_READ
    virtual void readContextMcg(QSnap::DeviceContext*) { throw QSnap::QsnapException("no MCG"); }
    virtual void writeContextMcg(QSnap::DeviceContext*) {}
    // Memory holds the low byte of each address.
    virtual void readIcm(QSnap::DeviceContext* dc) {
        // Noted before the checks, so a test can inspect a refused request as well.
        icmData = dc->contextData;
        icmSize = dc->contextSize;
        if (dc->contextSize % 64 || !dc->contextData) {
            throw QSnap::QsnapException("refused", -251, QSnap::QsnapException::ACCESS_FAILURE);
        }
        // Counts the requests already served: 3 lets three through and fails the fourth, 0 fails
        // the first. The sign is tested first because -1 cast to size_t would be a huge count.
        if (icmFailAfter >= 0 && icmReads.size() == static_cast<size_t>(icmFailAfter)) {
            throw QSnap::QsnapException("icm read failed", -256, QSnap::QsnapException::ACCESS_FAILURE);
        }
        icmReads.push_back(std::make_pair(dc->norrel.address, dc->contextSize));
        for (u_int64_t i = 0; i < dc->contextSize; ++i) {
            // The cast keeps the low byte of the sum: offset 0x123 from 0x1000 holds 0x23.
            dc->contextData[i] = static_cast<u_int8_t>(dc->norrel.address + i);
        }
    }
    virtual void readMemPa(QSnap::DeviceContext*) {}
    virtual void readSendWqe(QSnap::DeviceContext*) {}
    virtual void readRecvWqe(QSnap::DeviceContext*) {}
    virtual void readSrqWqe(QSnap::DeviceContext*) {}
    virtual void readCqe(QSnap::DeviceContext*) {}
    virtual void readEqe(QSnap::DeviceContext*) {}
    virtual u_int64_t getMaxQpRequestorIndex() { return maxIndex; }
    virtual u_int64_t getMaxQpResponderIndex() { return maxIndex; }
    virtual u_int64_t getMaxQpCommonIndex() { return maxIndex; }
    virtual u_int64_t getMaxSrqIndex() { return maxIndex; }
    virtual u_int64_t getMaxCqIndex() { return maxIndex; }
    virtual u_int64_t getMaxEqIndex() { return maxIndex; }
    virtual u_int64_t getMaxMkeyIndex() { return maxIndex; }
    virtual u_int64_t getMaxSxdcIndex() { return maxIndex; }
    virtual u_int64_t getMaxMcgIndex() { return maxIndex; }
    virtual u_int32_t getQpSendSize() { return 64; }
    virtual u_int32_t getQpReceiveSize() { return 64; }
    virtual u_int32_t getQpCommonSize() { return 64; }
    virtual u_int32_t getSrqSize() { return 64; }
    virtual u_int32_t getCqSize() { return 64; }
    virtual u_int32_t getEqSize() { return 64; }
    virtual u_int32_t getMkeySize() { return 64; }
    virtual u_int32_t getSxdSize() { return 8; }
    virtual u_int32_t getMcgSize() { return 64; }
    virtual std::string getHwAccessName() { return "fake"; }

private:
    void read(QSnap::DeviceContext* dc, Kind k, u_int32_t size) {
        // Comes before the recording, so a stopped read does not appear in `reads`, whereas a
        // scripted failure does.
        if (stopAt >= 0 && dc->contextIndex == static_cast<u_int64_t>(stopAt)) {
            throw QSnap::StopRequested{SIGTERM};
        }
        reads.push_back(std::make_pair(k, dc->contextIndex));
        dc->contextSize = size;
        auto f = failures.find(dc->contextIndex);
        if (f != failures.end()) {
            // Throws a copy; the entry stays, so reading the same number again fails again.
            throw f->second;
        }
        auto it = images.find(std::make_pair(k, dc->contextIndex));
        // The caller's buffer must have room for `size` bytes from contextOffset on.
        u_int8_t* out = dc->contextData + dc->contextOffset;
        if (it == images.end()) {
            memset(out, 0, size);
        } else {
            memcpy(out, it->second.data(), size);
        }
    }
};

#endif  // TESTS_QSNAP_FAKE_HW_ACCESS_H
