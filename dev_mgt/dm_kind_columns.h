// The device-management columns of the device table: capabilities, GMON
// status word, status-LED table, free-running counter, the source of the
// configured core clock, the thermal-register generation and the fan counts.
// Types only, so the table itself (tools_dev_types.h) can hold them.
#ifndef DEV_MGT_DM_KIND_COLUMNS_H
#define DEV_MGT_DM_KIND_COLUMNS_H

#include <sys/types.h>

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

#endif
