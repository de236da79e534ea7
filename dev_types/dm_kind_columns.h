// The device-management columns of the device table, a second table indexed
// by kind: capabilities, GMON status word, status-LED table, free-running
// counter, the source of the configured core clock, the thermal-register
// generation and the fan counts.
#ifndef DEV_TYPES_DM_KIND_COLUMNS_H
#define DEV_TYPES_DM_KIND_COLUMNS_H

#include <sys/types.h>

#include "dev_table.h"

// Capability bits: which queries a kind answers.
typedef enum dm_dev_caps {
    DM_CAP_PORT_LEDS = 1,
    DM_CAP_BOOT_STS = 2,
    DM_CAP_BOOT_SYND = 4,
    DM_CAP_STS_LEDS = 8,
    DM_CAP_THERM = 16,
    DM_CAP_FANS = 32,
    DM_CAP_POWER = 64,
    DM_CAP_FREQ = 128,
    DM_CAP_PORT_MAP = 256
} dm_dev_caps;

// Status-LED table of a kind (the tables themselves are in dm_leds.cpp).
typedef enum dm_sts_led_table {
    DM_STS_LEDS_NONE = 0,
    DM_STS_LEDS_QUIST,
    DM_STS_LEDS_PALLO,
    DM_STS_LEDS_VEXOR,
    DM_STS_LEDS_GORV,
    DM_STS_LEDS_FENN,
    DM_STS_LEDS_BRASK
} dm_sts_led_table;

// Layout family of a kind's thermal-diode registers.
typedef enum dm_therm_gen {
    DM_THERM_NONE = 0,  // no thermal library for the kind
    DM_THERM_VEXOR,     // Vexor's own two-word layout
    DM_THERM_OLD,       // old generation (10-bit codes)
    DM_THERM_NEW,       // new generation (11-bit codes)
    DM_THERM_BRASK      // A2D measurement blocks
} dm_therm_gen;

// Rules of the configured core clock beyond "reference x (F+1) / ((R+1) 2^OD)".
enum {
    DM_PLL_REF200_BIT25 = 1u << 0,     // PLL bit 25 selects a 200 MHz reference
    DM_PLL_HALF_REF_BIT24 = 1u << 1,   // PLL bit 24: the core runs at half the reference
    DM_PLL_HALF_RATE_CHECK = 1u << 2,  // halve a clock far above the measured one
    DM_PLL_NONE_IS_ERROR = 1u << 3     // no configured clock: a general error, not "not supported"
};

typedef struct dm_core_pll {
    double ref_mhz;             // 0: the kind has no configured clock
    u_int32_t pll_addr;         // the PLL word (or the fallback of a select word)
    u_int32_t select_addr;      // 0: none; else a word whose bit 30 makes it the PLL word
    u_int32_t correction_addr;  // 0: none; else the fractional correction word
    u_int32_t flags;            // DM_PLL_*
} dm_core_pll;

typedef struct dm_kind_facts {
    dm_dev_id_t kind;
    u_int32_t caps;       // dm_dev_caps bits
    u_int32_t gmon_addr;  // 0: none; 0xffffffff: through the command interface
    dm_sts_led_table sts_leds;
    u_int32_t counter_hi;  // free-running counter words; 0: no counter
    u_int32_t counter_lo;
    dm_core_pll pll;
    dm_therm_gen therm;
    int pwms;  // -1: no fans
    int tachos;
} dm_kind_facts;

namespace tools_dev_types {

// Capability masks, named by what they hold.
inline constexpr u_int32_t kCapsQuist = DM_CAP_PORT_LEDS | DM_CAP_BOOT_STS | DM_CAP_STS_LEDS;
inline constexpr u_int32_t kCapsHarbal = kCapsQuist | DM_CAP_FREQ;
inline constexpr u_int32_t kCapsFerrox = kCapsHarbal | DM_CAP_THERM;
inline constexpr u_int32_t kCapsKurren = DM_CAP_PORT_LEDS | DM_CAP_THERM | DM_CAP_FREQ;
inline constexpr u_int32_t kCapsTrelle = DM_CAP_THERM | DM_CAP_FREQ;
inline constexpr u_int32_t kCapsGorv =
    DM_CAP_PORT_LEDS | DM_CAP_STS_LEDS | DM_CAP_THERM | DM_CAP_FANS | DM_CAP_FREQ | DM_CAP_PORT_MAP;
static_assert(kCapsQuist == 0x0b && kCapsHarbal == 0x8b && kCapsFerrox == 0x9b && kCapsKurren == 0x91 &&
                  kCapsTrelle == 0x90 && kCapsGorv == 0x1b9,
              "capability masks");

// Configured core clock sources.
// clang-format off
//                                   reference MHz        PLL word select   correction rules
inline constexpr dm_core_pll kNoPll      = {0,                  0,       0,       0,       0};
inline constexpr dm_core_pll kNoPllError = {0,                  0,       0,       0,       DM_PLL_NONE_IS_ERROR};
inline constexpr dm_core_pll kPllVexor   = {156.25,             0x1fb78, 0,       0,       0};
inline constexpr dm_core_pll kPllKurren  = {52.083333333333336, 0xf0200, 0,       0,       0};  // nearest 156.25 / 3
inline constexpr dm_core_pll kPllTrelle  = {156.25,             0xf0200, 0,       0,       0};
inline constexpr dm_core_pll kPllGorv    = {312.5,              0xf0200, 0xf0294, 0,       DM_PLL_HALF_RATE_CHECK};
inline constexpr dm_core_pll kPllFenn    = {312.5,              0xf0200, 0xf0594, 0xf107c, DM_PLL_REF200_BIT25 | DM_PLL_HALF_RATE_CHECK};
inline constexpr dm_core_pll kPllBrask   = {312.5,              0xf0200, 0,       0,       DM_PLL_REF200_BIT25 | DM_PLL_HALF_REF_BIT24 | DM_PLL_HALF_RATE_CHECK};

// Row i holds kind i. Marlo and Talvi have no diodes but still count as the
// old generation; Talvi has no counter: its words are an address the access
// layer refuses.
inline constexpr dm_kind_facts g_kind_facts[] = {
    // kind          caps         GMON word   status LEDs        counter hi  counter lo  clock        thermal         PWMs tachos
    {DeviceOrvel,    0,           0,          DM_STS_LEDS_NONE,  0,          0,          kNoPll,      DM_THERM_NONE,  -1,  -1},
    {DeviceQuist,    kCapsQuist,  0xf0140,    DM_STS_LEDS_QUIST, 0,          0,          kNoPll,      DM_THERM_NONE,  -1,  -1},
    {DeviceDremm,    kCapsHarbal, 0xf0140,    DM_STS_LEDS_QUIST, 0xf0134,    0xf0138,    kNoPll,      DM_THERM_NONE,  -1,  -1},
    {DeviceDremmMF,  kCapsHarbal, 0xf0140,    DM_STS_LEDS_QUIST, 0xf0134,    0xf0138,    kNoPll,      DM_THERM_NONE,  -1,  -1},
    {DeviceOrvel2,   DM_CAP_FREQ, 0,          DM_STS_LEDS_NONE,  0x60128,    0x6012c,    kNoPll,      DM_THERM_NONE,  -1,  -1},
    {DevicePallo,    kCapsHarbal, 0xf0840,    DM_STS_LEDS_PALLO, 0xf02c8,    0xf02cc,    kNoPll,      DM_THERM_NONE,  -1,  -1},
    {DeviceVexor,    kCapsFerrox, 0xf0018,    DM_STS_LEDS_VEXOR, 0xf00b8,    0xf00bc,    kPllVexor,   DM_THERM_VEXOR, -1,  -1},
    {DeviceVexorB0,  kCapsFerrox, 0xf0018,    DM_STS_LEDS_VEXOR, 0xf00b8,    0xf00bc,    kPllVexor,   DM_THERM_OLD,   -1,  -1},
    {DeviceKurren,   kCapsKurren, 0,          DM_STS_LEDS_NONE,  0xf0128,    0xf012c,    kPllKurren,  DM_THERM_OLD,   -1,  -1},
    {DeviceTrelle,   kCapsTrelle, 0,          DM_STS_LEDS_NONE,  0xf0128,    0xf012c,    kPllTrelle,  DM_THERM_OLD,   -1,  -1},
    {DeviceGorv,     kCapsGorv,   0,          DM_STS_LEDS_GORV,  0xf0128,    0xf012c,    kPllGorv,    DM_THERM_NEW,   5,   10},
    {DeviceFenn,     kCapsFerrox, 0xf0018,    DM_STS_LEDS_FENN,  0xf00b8,    0xf00bc,    kPllFenn,    DM_THERM_NEW,   -1,  -1},
    {DeviceBrask,    kCapsFerrox, 0xffffffff, DM_STS_LEDS_BRASK, 0xe2600,    0xe2604,    kPllBrask,   DM_THERM_BRASK, -1,  -1},
    {DeviceLomar,    kCapsFerrox, 0xf0018,    DM_STS_LEDS_FENN,  0xf00b8,    0xf00bc,    kPllFenn,    DM_THERM_NEW,   -1,  -1},
    {DeviceMarlo,    0,           0,          DM_STS_LEDS_NONE,  0x12028,    0x1202c,    kNoPllError, DM_THERM_OLD,   -1,  -1},
    {DeviceTalvi,    0,           0,          DM_STS_LEDS_NONE,  0xffffffff, 0xffffffff, kNoPllError, DM_THERM_OLD,   -1,  -1},
    {DeviceEndMarker, 0,          0,          DM_STS_LEDS_NONE,  0,          0,          kNoPll,      DM_THERM_NONE,  -1,  -1},
};
// clang-format on

inline constexpr size_t kFactRows = sizeof g_kind_facts / sizeof g_kind_facts[0];

// One row per kind in kind order; kinds with fans have both counts; a
// capability without its source is a defect of the row.
constexpr bool kind_facts_consistent() {
    if (kFactRows != kRows) return false;
    for (size_t i = 0; i < kFactRows; ++i) {
        const dm_kind_facts& m = g_kind_facts[i];
        if (static_cast<size_t>(m.kind) != i) return false;
        if (((m.caps & DM_CAP_FANS) != 0) != (m.pwms > 0 && m.tachos > 0)) return false;
        if (((m.caps & DM_CAP_THERM) != 0) && m.therm == DM_THERM_NONE) return false;
        if (((m.caps & DM_CAP_STS_LEDS) != 0) != (m.sts_leds != DM_STS_LEDS_NONE)) return false;
        if (((m.caps & DM_CAP_BOOT_STS) != 0) && m.gmon_addr == 0) return false;
    }
    return true;
}
static_assert(kind_facts_consistent(), "device-management columns: one row per kind, agreeing with the capabilities");

}  // namespace tools_dev_types

// The facts of a kind; kinds outside the table get the end marker's row of
// nothing (no capabilities, no counter, no clock).
constexpr const dm_kind_facts* dm_kind_facts_of(dm_dev_id_t type) {
    return tools_dev_types::row(type) ? &tools_dev_types::g_kind_facts[type]
                                      : &tools_dev_types::g_kind_facts[DeviceEndMarker];
}

#endif
