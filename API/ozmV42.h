/* Public interface of the high-speed device library ozmV42.
 *
 * Every exported function takes 32-bit integers and pointers and returns one of the result codes below.
 * The functions themselves are declared here as each of them becomes available. */
#ifndef OZMV42_H
#define OZMV42_H

#include <stdint.h>

#if defined(_WIN32)
#define OZM_API __stdcall
#define OZM_EXPORT __declspec(dllexport)
#else
#define OZM_API
#define OZM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Device id handed out by the library (1..511 while the device is allocated). */
typedef int32_t OZM_DEVICE_ID;

/* Public result codes. 1015, 1016 and 1017 are not used. */
#define OZM_OK 0
#define OZM_HS_NOT_FOUND 1001            /* no board could be opened */
#define OZM_HS_DEVICE_ACTIVE 1002        /* projecting, or an upload or read-back runs on the device */
#define OZM_HS_INVALID_DEVICE_ID 1003    /* the device id is not allocated */
#define OZM_HS_DEVICE_NOT_AVAILABLE 1004 /* the board is in use, or a device lock could not be taken */
#define OZM_HS_INVALID_PARAMETER 1005    /* an argument or a type code is out of range */
#define OZM_HS_NOT_POSSIBLE 1006         /* the operation could not be carried out */
#define OZM_HS_NO_ROOM 1007              /* not enough board memory, or the projection queue is full */
#define OZM_HS_SEQUENCE_IN_USE 1008      /* the sequence is queued, being uploaded or read back */
#define OZM_HS_TRANSFER_ABORTED 1009     /* a transfer was stopped by a halt */
#define OZM_HS_INIT_FAILED 1010          /* the board was found but could not be brought up */
#define OZM_HS_COMMUNICATION_FAILED 1011 /* a USB transfer failed while the board still answers */
#define OZM_HS_DEVICE_REMOVED 1012       /* the board is gone or not configured */
#define OZM_HS_OTHER_BOARD 1013          /* a reconnection found another board */
#define OZM_HS_UPDATE_REQUIRED 1014      /* the pipe driver or the USB firmware must be updated */
#define OZM_HS_SEQUENCER_HELD 1018       /* the sequencer is held */
#define OZM_HS_INTERNAL_ERROR 1999       /* any other internal result */

/* Finds a board (serialNumber 0: the first one that can be had; else that board), configures its FPGA
 * (initFlag 0: only when the board does not run the library's design yet; 1: always) and initialises it.
 * On OZM_OK *deviceId receives the id (1..511). */
OZM_EXPORT int32_t OZM_API OzmDevAlloc(int32_t serialNumber, int32_t initFlag, OZM_DEVICE_ID* deviceId);
/* Stops and forgets the device. OZM_HS_DEVICE_ACTIVE while it projects, entries wait, or an upload or
 * read-back runs; the device then stays usable. */
OZM_EXPORT int32_t OZM_API OzmDevFree(OZM_DEVICE_ID deviceId);
/* Stops a running upload or read-back and the projection queue, and returns once they have let go of the
 * board; the device stays allocated. */
OZM_EXPORT int32_t OZM_API OzmDevHalt(OZM_DEVICE_ID deviceId);
/* Uploads pictureCount caller pictures (0: every picture from pictureOffset on), stored back to back at
 * userData in the sequence's data format, into the sequence's board memory from picture pictureOffset on.
 * OZM_HS_DEVICE_NOT_AVAILABLE while another upload runs on the device; OZM_HS_TRANSFER_ABORTED after
 * OzmDevHalt from another thread. */
OZM_EXPORT int32_t OZM_API OzmSeqPut(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                    int32_t pictureCount, const void* userData);
/* Reads pictureCount pictures (0: every picture from pictureOffset on) back into userData, in the sequence's
 * data format; the pixel formats return only the bits that form planes, the others as 0. */
OZM_EXPORT int32_t OZM_API OzmSeqGet(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                    int32_t pictureCount, void* userData);

#ifdef __cplusplus
}
#endif

#endif /* OZMV42_H */
