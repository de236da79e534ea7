// PCIe-to-I2C access: the CR words and I2C blocks of a "Pubrix" handle
// reach its target through the local device's SMBus engine.
#ifndef DVIO_DVIO_PCIE2I2C_H
#define DVIO_DVIO_PCIE2I2C_H

#include "dvio.h"

typedef enum p2i_access { P2IA_READ = 1, P2IA_WRITE = 2 } p2i_access_t;

int p2i_read(mfile* mf, unsigned int offset, void* data, int len);
int p2i_write(mfile* mf, unsigned int offset, void* data, int len);
int p2i_gen_access(mfile* mf, unsigned int offset, void* data, int len, p2i_access_t access_type);
int wrap_p2i_func(mfile* mf, unsigned int offset, void* data, int len, p2i_access_t access_type);

#endif
