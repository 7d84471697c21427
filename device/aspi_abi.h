/* The command records and entry points of our ASPI library (libarv-aspi.so),
   a C interface so that the library can be loaded by name at run time. The
   records keep pointers and event descriptors at their natural size, so they
   are the same on 32 and 64 bits. */
#ifndef ARV_DEVICE_ASPI_ABI_H
#define ARV_DEVICE_ASPI_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ARV_ASPI_LIBRARY "libarv-aspi.so"

enum {
    ARV_SC_HA_INQUIRY = 0x00,
    ARV_SC_EXEC_SCSI_CMD = 0x02,
    ARV_SC_ABORT_SRB = 0x03,
    ARV_SC_RESET_DEV = 0x04
};
enum {
    ARV_SS_PENDING = 0x00,
    ARV_SS_COMP = 0x01,
    ARV_SS_ABORTED = 0x02,
    ARV_SS_ERR = 0x04,
    ARV_SS_INVALID_CMD = 0x80,
    ARV_SS_INVALID_HA = 0x81,
    ARV_SS_NO_DEVICE = 0x82
};
enum { ARV_SRB_DIR_IN = 0x08, ARV_SRB_DIR_OUT = 0x10, ARV_SRB_EVENT_NOTIFY = 0x40 };

typedef struct ArvSrbHeader {
    uint8_t command;
    uint8_t status; /* written by the library once the request is done */
    uint8_t host;
    uint8_t flags;
    uint32_t reserved;
} ArvSrbHeader;

typedef struct ArvSrbHaInquiry {
    ArvSrbHeader header;
    uint8_t adapterCount;
    uint8_t adapterId;
    char managerId[16];
    char adapterName[16];
    uint8_t adapterUnique[16]; /* byte 3: the most targets, 0 meaning 8 */
} ArvSrbHaInquiry;

typedef struct ArvSrbExecScsi {
    ArvSrbHeader header;
    uint8_t target;
    uint8_t lun;
    uint8_t hostStatus;
    uint8_t targetStatus;
    uint32_t dataLength;
    uint8_t* data;
    int32_t eventFd; /* signalled when done, with ARV_SRB_EVENT_NOTIFY */
    uint8_t senseLength;
    uint8_t cdbLength;
    uint8_t cdb[16];
    uint8_t sense[34];
} ArvSrbExecScsi;

typedef struct ArvSrbAbort {
    ArvSrbHeader header;
    void* request; /* the ArvSrbExecScsi to give up */
} ArvSrbAbort;

typedef struct ArvSrbReset {
    ArvSrbHeader header;
    uint8_t target;
    uint8_t lun;
} ArvSrbReset;

typedef struct ArvAspiBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t zeroFill;
} ArvAspiBuffer;

typedef uint32_t (*ArvSendAspiCommand)(void* request);
typedef uint32_t (*ArvGetAspiSupportInfo)(void);
typedef int (*ArvGetAspiBuffer)(ArvAspiBuffer* buffer);
typedef int (*ArvFreeAspiBuffer)(ArvAspiBuffer* buffer);
typedef int (*ArvTranslateAspiAddress)(uint32_t* path, uint32_t* device);
typedef uint32_t (*ArvGetAspiDllVersion)(void);
typedef int (*ArvLockAspiVolume)(int lock, uint8_t host, uint8_t target, uint8_t lun);

#ifdef __cplusplus
}
#endif

#endif
