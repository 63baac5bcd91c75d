// ozmV42basic: the basic device API. Allocate a board, load picture rows straight into its DMD, clear
// reset blocks, issue mirror resets, set and read a few control and status bits, and read result texts.
// Every function returns one of the result codes below.
#pragma once
#include <stdint.h>

#if defined(_WIN32)
#define OZMB_API __declspec(dllexport)
#define OZMB_CALL __stdcall
#else
#define OZMB_API __attribute__((visibility("default")))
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

// Lock modes (OzmbDllControl / OzmbDllInquire type 0).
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

// DMD types (the high-speed library's header has them as constants of the same values).
#if !defined(OZM_DMD_TYPE_CONSTANTS)
#define OZM_DMD_1080P_A 3
#define OZM_DMD_XGA_07_A 4
#define OZM_DMD_XGA_055_A 5
#define OZM_DMD_XGA_055_X 6
#define OZM_DMD_WUXGA_A 7
#define OZM_DMD_UNRECOGNIZED 255
#endif

// Reset modes.
#define OZM_RESET_SINGLE 0
#define OZM_RESET_PAIR 1
#define OZM_RESET_QUAD 2
#define OZM_RESET_GLOBAL 4

#ifdef __cplusplus
extern "C" {
#endif

OZMB_API int OZMB_CALL OzmbDllControl(int ControlType, int* Value);
OZMB_API int OZMB_CALL OzmbDllInquire(int InquireType, void* Out);
OZMB_API int OZMB_CALL OzmbDllGetResultText(int Code, int* Length, char* Buffer);
OZMB_API int OZMB_CALL OzmbDevAlloc(int SerialNumber, int* DeviceId);
OZMB_API int OZMB_CALL OzmbDevFree(int DeviceId);
OZMB_API int OZMB_CALL OzmbDevControl(int DeviceId, int ControlType, int* Value);
OZMB_API int OZMB_CALL OzmbDevInquire(int DeviceId, int InquireType, void* Out);
OZMB_API int OZMB_CALL OzmbDevLoadRows(int DeviceId, const unsigned char* Data, int FirstRow, int LastRow);
OZMB_API int OZMB_CALL OzmbDevClear(int DeviceId, int FirstBlock, int LastBlock);
OZMB_API int OZMB_CALL OzmbDevReset(int DeviceId, int ResetMode, int Value);

#ifdef __cplusplus
}
#endif
