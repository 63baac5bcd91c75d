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

/* Result codes: 0 and 1 succeed; the errors are 0x80000000 + n (OzmbDllGetResultText gives their texts). */
#define OZM_OK 0                           /* success, output valid */
#define OZM_OK_TRUNCATED 1                 /* success, output truncated (OzmbDllGetResultText) */
#define OZM_ERR_GENERIC ((int)0x80000000u) /* any other failure */
/* no board (with that serial number) could be had */
#define OZM_ERR_NO_FREE_DEVICE ((int)0x80000001u)
/* the board is allocated already, here or by another user */
#define OZM_ERR_IN_USE ((int)0x80000002u)
/* the board could not be brought up, or reports a DMD code this library does not drive */
#define OZM_ERR_INIT_FAILED ((int)0x80000003u)
/* bring-up failed: toggle the board's reset switch */
#define OZM_ERR_INIT_RESET_REQUIRED ((int)0x80000004u)
#define OZM_ERR_INVALID_HANDLE ((int)0x80000005u) /* the device id is not allocated */
#define OZM_ERR_DISCONNECTED ((int)0x80000006u)   /* the board is gone or not ready */
#define OZM_ERR_RECONNECTED ((int)0x80000007u)    /* a transfer failed; the board answers again */
#define OZM_ERR_BUSY ((int)0x80000008u)           /* try mode: another thread holds a lock the call needs */
/* the device is halted: resume it with OZM_DEVCTL_HALT 0 */
#define OZM_ERR_HALTED ((int)0x80000009u)
#define OZM_ERR_MEMORY_ACCESS ((int)0x8000000Au)    /* a pointer argument cannot be read or written */
#define OZM_ERR_OUT_OF_MEMORY ((int)0x8000000Bu)    /* no memory for internal objects */
#define OZM_ERR_INVALID_ARGUMENT ((int)0x8000000Cu) /* a type or value out of range */

/* Lock modes (OzmbDllControl / OzmbDllInquire type 0). */
#define OZM_LOCK_WAIT (-1) /* a call waits for a lock another thread holds (the default) */
#define OZM_LOCK_TRY 0     /* a call answers OZM_ERR_BUSY instead of waiting */

#define OZM_DLLCTL_LOCK_MODE 0 /* OzmbDllControl: *Value OZM_LOCK_WAIT or OZM_LOCK_TRY */
#define OZM_DLLINQ_LOCK_MODE 0 /* OzmbDllInquire: the lock mode, an int */
/* OzmbDllInquire: the library's file version, four unsigned 16-bit values */
#define OZM_DLLINQ_VERSION 1

/* OzmbDevControl types; the type and *Value are checked before the device is looked up. */
/* 1 halts the device (waits for a running load, clear or reset to stop, whatever the lock mode); 0 resumes
 * it */
#define OZM_DEVCTL_HALT 0
/* 3-7 (1 is taken as 4 and written back into *Value): the DMD's geometry. OZM_DMD_WXGA_S450 and
 * OZM_DMD_UNRECOGNIZED are refused. Waits for a running load in wait mode; in try mode OZM_ERR_BUSY while
 * one runs */
#define OZM_DEVCTL_DMD_TYPE 5
/* 0-15: bits 0 and 1 set two control flags of the board; bit 2 set sends a pulse on control bit 18, bit 2
 * clear answers a pending one (status bit 18) with a pulse on control bit 19; bit 3 selects quad resets
 * instead of pair resets (OzmbDevReset) */
#define OZM_DEVCTL_CONTROL_FLAGS 9
/* byte 0 below 64 (config bits), byte 1 any, byte 2 zero; byte 3 ignored */
#define OZM_DEVCTL_CONFIG_FLAGS 10

/* OzmbDevInquire types (others: OZM_ERR_INVALID_ARGUMENT before the lookup). Out receives an int unless said
 * otherwise. */
#define OZM_DEVINQ_HALTED 0         /* 1 while halted, else 0 */
#define OZM_DEVINQ_DRIVER_VERSION 1 /* four unsigned 16-bit values: the pipe driver's version */
/* three unsigned 16-bit values: year, month, day of the USB firmware */
#define OZM_DEVINQ_FIRMWARE_DATE 2
/* three unsigned 16-bit values: year, month, day of the FPGA design */
#define OZM_DEVINQ_CONFIGWARE_DATE 3
#define OZM_DEVINQ_SERIAL_NUMBER 4 /* the board's serial number */
#define OZM_DEVINQ_DMD_TYPE 5      /* the DMD type: 3-7, 255, or 0 when none is set */
#define OZM_DEVINQ_BOARD_VERSION 6 /* the board version (0x402) */
#define OZM_DEVINQ_STATUS_FIELD 7  /* bits 12-14 of the status last read (0-7); no new read */
#define OZM_DEVINQ_STATUS_BYTE 8   /* the low byte of a fresh status read */
/* 0-15: bits 0, 1 and 3 as set by OZM_DEVCTL_CONTROL_FLAGS, bit 2 set while a pulse is pending (status bit
 * 18, fresh read) */
#define OZM_DEVINQ_CONTROL_FLAGS 9
/* three bytes (the fourth is left as it was): byte 0 the config bits of OZM_DEVCTL_CONFIG_FLAGS, bytes 1
 * and 2 status bits (fresh read) */
#define OZM_DEVINQ_CONFIG_FLAGS 10

/* DMD types (OZM_DEVCTL_DMD_TYPE, OZM_DEVINQ_DMD_TYPE): enum OZM_DMD_TYPE of ozm_dmd_types.h. This library
 * drives types 3 to 7; it reports 255 when the board reports no array (driven as 1920 x 1080), and an
 * allocation on a board that reports any other unknown array, the 1280 x 800 one included, fails with
 * OZM_ERR_INIT_FAILED. */

/* Reset modes of OzmbDevReset. A 1920-column DMD has 15 reset blocks (0-14), a 1024 x 768 one 16 (0-15). */
/* block Value; on a 15-block DMD block 15 answers OZM_OK and sends nothing */
#define OZM_RESET_SINGLE 0
/* blocks 2 x Value and 2 x Value + 1 (2 x Value below the block count); refused (OZM_ERR_INVALID_ARGUMENT)
 * while quad resets are selected */
#define OZM_RESET_PAIR 1
/* blocks 4 x Value to 4 x Value + 3, Value 0-3; only while quad resets are selected (OZM_DEVCTL_CONTROL_FLAGS
 * bit 3), else OZM_ERR_INVALID_ARGUMENT */
#define OZM_RESET_QUAD 2
#define OZM_RESET_GLOBAL 4 /* every block; Value is ignored */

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
 * starts it, and gives its id (1..511) in *DeviceId. OZM_ERR_IN_USE when the board is held already. The id
 * is written last: when *DeviceId cannot be written, the board is released again (OZM_ERR_MEMORY_ACCESS). */
OZMB_EXPORT int OZMB_CALL OzmbDevAlloc(int SerialNumber, int* DeviceId);
/* Releases a device. OZM_ERR_BUSY while a row load, block clear or reset runs on it. */
OZMB_EXPORT int OZMB_CALL OzmbDevFree(int DeviceId);
/* Sets one control type (OZM_DEVCTL_*, values there). Type and value are checked before the device is looked
 * up. */
OZMB_EXPORT int OZMB_CALL OzmbDevControl(int DeviceId, int ControlType, int* Value);
/* Reads one inquiry type (OZM_DEVINQ_*) into Out: an int, except OZM_DEVINQ_DRIVER_VERSION (four unsigned
 * 16-bit values), OZM_DEVINQ_FIRMWARE_DATE and OZM_DEVINQ_CONFIGWARE_DATE (year, month, day as unsigned
 * 16-bit values) and OZM_DEVINQ_CONFIG_FLAGS (three bytes; the fourth is left as it was). Out is written
 * last, after the lookup and the board's answer. */
OZMB_EXPORT int OZMB_CALL OzmbDevInquire(int DeviceId, int InquireType, void* Out);
/* Loads rows FirstRow to LastRow of Data (a whole picture of the DMD's size, one byte per mirror, row after
 * row; a mirror is on when bit 7 is set) into the DMD's memory. LastRow -1: rows 0 to FirstRow - 1. */
OZMB_EXPORT int OZMB_CALL OzmbDevLoadRows(int DeviceId, const unsigned char* Data, int FirstRow, int LastRow);
/* Clears reset blocks FirstBlock to LastBlock of the DMD's memory. On a 15-block DMD blocks beyond the last
 * are skipped: a LastBlock above 14 is taken as 14, and FirstBlock and LastBlock both 15 or more answer
 * OZM_OK with nothing sent (FirstBlock 15 or more with a lower LastBlock: OZM_ERR_INVALID_ARGUMENT). */
OZMB_EXPORT int OZMB_CALL OzmbDevClear(int DeviceId, int FirstBlock, int LastBlock);
/* Issues one mirror reset (OZM_RESET_*, rules there). */
OZMB_EXPORT int OZMB_CALL OzmbDevReset(int DeviceId, int ResetMode, int Value);

#ifdef __cplusplus
}
#endif

#endif /* OZMV42BASIC_H */
