// The Palisk (Gorv) switch module: the ports database and the module
// database in the switch's firmware memory, read into the device manager's
// port map, and the port LEDs they locate. Failure texts go to dm_err_str.
#ifndef DEV_MGT_WZ_MGT_H
#define DEV_MGT_WZ_MGT_H

#include <sys/types.h>

#include "dvio.h"

enum { WZ_PORT_MAP_ENTRIES = 65, WZ_MODULE_ENTRIES = 64 };

// One local port.
typedef struct wz_port_mapping_entry {
    int port_type;     // dm_port_type_t value
    int swid;          // switch partition
    int port_num;      // external port number
    int phy_led_offs;  // bit of the physical-link LED in the LED status block
    int log_led_offs;  // bit of the logical-link LED
} wz_port_mapping_entry;

// 0, or 1 with the reason in dm_err_str.
int wz_get_port_mapping(mfile* mf, wz_port_mapping_entry* ports);
int wz_get_port_leds(mfile* mf, const wz_port_mapping_entry* ports, u_int64_t* phy_leds, u_int64_t* log_leds);

#endif
