/* ozmV42basic: the basic device API. Allocate a board, load picture rows straight into its DMD, clear
 * reset blocks, issue mirror resets, set and read a few control and status bits, and read result texts.
 * Every function returns one of the result codes below.
 *
 * OZMB_EXPORT marks the functions for the linker: the library defines OZMV42BASIC_BUILD while it is built
 * and exports them; every other user imports them. OZMB_CALL is their calling convention (__stdcall on
 * Windows). */
#ifndef OZMV42BASIC_H
#define OZMV42BASIC_H

#include <stdint.h>

#include "ozm_dmd_types.h"

#if defined(_WIN32)
#if defined(OZMV42BASIC_BUILD)
#define OZMB_EXPORT __declspec(dllexport)
#else
#define OZMB_EXPORT __declspec(dllimport)
#endif
#define OZMB_CALL __stdcall
#else
#if defined(OZMV42BASIC_BUILD)
#define OZMB_EXPORT __attribute__((visibility("default")))
#else
#define OZMB_EXPORT
#endif
#define OZMB_CALL
#endif

#define OZM_OK 0
#define OZM_OK_TRUNCATED 1
#define OZM_ERR_GENERIC ((int)0x80000000u)
#define OZM_ERR_NO_FREE_DEVICE ((int)0x80000001u)
#define OZM_ERR_IN_USE ((int)0x80000002u)
#define OZM_ERR_INIT_FAILED ((int)0x80000003u)
#define OZM_ERR_INIT_RESET_REQUIRED ((int)0x80000004u)
#define OZM_ERR_INVALID_HANDLE ((int)0x80000005u)
#define OZM_ERR_DISCONNECTED ((int)0x80000006u)
#define OZM_ERR_RECONNECTED ((int)0x80000007u)
#define OZM_ERR_BUSY ((int)0x80000008u)
#define OZM_ERR_HALTED ((int)0x80000009u)
#define OZM_ERR_MEMORY_ACCESS ((int)0x8000000Au)
#define OZM_ERR_OUT_OF_MEMORY ((int)0x8000000Bu)
#define OZM_ERR_INVALID_ARGUMENT ((int)0x8000000Cu)

/* Lock modes (OzmbDllControl / OzmbDllInquire type 0). */
#define OZM_LOCK_WAIT (-1)
#define OZM_LOCK_TRY 0

#define OZM_DLLCTL_LOCK_MODE 0
#define OZM_DLLINQ_LOCK_MODE 0
#define OZM_DLLINQ_VERSION 1

#define OZM_DEVCTL_HALT 0
#define OZM_DEVCTL_DMD_TYPE 5
#define OZM_DEVCTL_CONTROL_FLAGS 9
#define OZM_DEVCTL_CONFIG_FLAGS 10

#define OZM_DEVINQ_HALTED 0
#define OZM_DEVINQ_DRIVER_VERSION 1
#define OZM_DEVINQ_FIRMWARE_DATE 2
#define OZM_DEVINQ_CONFIGWARE_DATE 3
#define OZM_DEVINQ_SERIAL_NUMBER 4
#define OZM_DEVINQ_DMD_TYPE 5
#define OZM_DEVINQ_BOARD_VERSION 6
#define OZM_DEVINQ_STATUS_FIELD 7
#define OZM_DEVINQ_STATUS_BYTE 8
#define OZM_DEVINQ_CONTROL_FLAGS 9
#define OZM_DEVINQ_CONFIG_FLAGS 10

/* DMD types (OZM_DEVCTL_DMD_TYPE, OZM_DEVINQ_DMD_TYPE): enum OZM_DMD_TYPE of ozm_dmd_types.h; this library
 * drives types 3 to 7 and reports 255 for an array it does not know. */

/* Reset modes. */
#define OZM_RESET_SINGLE 0
#define OZM_RESET_PAIR 1
#define OZM_RESET_QUAD 2
#define OZM_RESET_GLOBAL 4

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the library-wide lock mode: ControlType OZM_DLLCTL_LOCK_MODE, *Value OZM_LOCK_WAIT (wait for a lock
 * another thread holds) or OZM_LOCK_TRY (answer OZM_ERR_BUSY instead). */
OZMB_EXPORT int OZMB_CALL OzmbDllControl(int ControlType, int* Value);
/* OZM_DLLINQ_LOCK_MODE: the lock mode as an int; OZM_DLLINQ_VERSION: four unsigned 16-bit values, the
 * library's file version (major, minor, build, revision). */
OZMB_EXPORT int OZMB_CALL OzmbDllInquire(int InquireType, void* Out);
/* The text of a result code. *Length gives the buffer's size and receives the size needed (text and its
 * zero byte); *Length 0: only the size (OZM_OK_TRUNCATED); a shorter buffer receives the start of the text
 * and a zero byte (OZM_OK_TRUNCATED). An unknown code: OZM_ERR_INVALID_ARGUMENT. */
OZMB_EXPORT int OZMB_CALL OzmbDllGetResultText(int Code, int* Length, char* Buffer);
/* Allocates a board (SerialNumber 0: the first one that can be had; else that board), configures and
 * starts it, and gives its id (1..511) in *DeviceId. OZM_ERR_IN_USE when the board is held already. */
OZMB_EXPORT int OZMB_CALL OzmbDevAlloc(int SerialNumber, int* DeviceId);
/* Releases a device. OZM_ERR_BUSY while a row load, block clear or reset runs on it. */
OZMB_EXPORT int OZMB_CALL OzmbDevFree(int DeviceId);
/* Sets one control type: OZM_DEVCTL_HALT (1 halt, 0 resume), OZM_DEVCTL_DMD_TYPE (3-7; 1 is taken as 4 and
 * written back), OZM_DEVCTL_CONTROL_FLAGS (0-15), OZM_DEVCTL_CONFIG_FLAGS (byte 0 below 64, byte 1 any,
 * byte 2 zero; byte 3 is ignored). Type and value are checked before the device is looked up. */
OZMB_EXPORT int OZMB_CALL OzmbDevControl(int DeviceId, int ControlType, int* Value);
/* Reads one inquiry type (OZM_DEVINQ_*) into Out: an int, except OZM_DEVINQ_DRIVER_VERSION (four unsigned
 * 16-bit values), OZM_DEVINQ_FIRMWARE_DATE and OZM_DEVINQ_CONFIGWARE_DATE (year, month, day as unsigned
 * 16-bit values) and OZM_DEVINQ_CONFIG_FLAGS (three bytes; the fourth is left as it was). */
OZMB_EXPORT int OZMB_CALL OzmbDevInquire(int DeviceId, int InquireType, void* Out);
/* Loads rows FirstRow to LastRow of Data (a whole picture of the DMD's size, one byte per mirror, row after
 * row; a mirror is on when bit 7 is set) into the DMD's memory. LastRow -1: rows 0 to FirstRow - 1. */
OZMB_EXPORT int OZMB_CALL OzmbDevLoadRows(int DeviceId, const unsigned char* Data, int FirstRow, int LastRow);
/* Clears reset blocks FirstBlock to LastBlock of the DMD's memory. */
OZMB_EXPORT int OZMB_CALL OzmbDevClear(int DeviceId, int FirstBlock, int LastBlock);
/* Issues one mirror reset: OZM_RESET_SINGLE (block Value), OZM_RESET_PAIR (pair Value), OZM_RESET_QUAD (quad
 * Value, 0-3, while quad resets are selected by OZM_DEVCTL_CONTROL_FLAGS bit 3) or OZM_RESET_GLOBAL. */
OZMB_EXPORT int OZMB_CALL OzmbDevReset(int DeviceId, int ResetMode, int Value);

#ifdef __cplusplus
}
#endif

#endif /* OZMV42BASIC_H */
