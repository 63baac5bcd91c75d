// The contract of the basic device API libraries as the multiplexer binds it: result codes, control and
// inquiry types and the shapes of the ten functions. The values are the libraries' own; each name is
// defined only when no header of a library has defined it already.
#pragma once
#include <cstdint>

#ifndef OZM_OK
#define OZM_OK 0
#endif
#ifndef OZM_OK_TRUNCATED
#define OZM_OK_TRUNCATED 1
#endif
#ifndef OZM_ERR_GENERIC
#define OZM_ERR_GENERIC ((int32_t)0x80000000)
#endif
#ifndef OZM_ERR_NO_FREE_DEVICE
#define OZM_ERR_NO_FREE_DEVICE ((int32_t)0x80000001)
#endif
#ifndef OZM_ERR_IN_USE
#define OZM_ERR_IN_USE ((int32_t)0x80000002)
#endif
#ifndef OZM_ERR_INVALID_HANDLE
#define OZM_ERR_INVALID_HANDLE ((int32_t)0x80000005)
#endif
#ifndef OZM_ERR_DISCONNECTED
#define OZM_ERR_DISCONNECTED ((int32_t)0x80000006)
#endif
#ifndef OZM_ERR_BUSY
#define OZM_ERR_BUSY ((int32_t)0x80000008)
#endif
#ifndef OZM_ERR_HALTED
#define OZM_ERR_HALTED ((int32_t)0x80000009)
#endif
#ifndef OZM_ERR_MEMORY_ACCESS
#define OZM_ERR_MEMORY_ACCESS ((int32_t)0x8000000A)
#endif
#ifndef OZM_ERR_INVALID_ARGUMENT
#define OZM_ERR_INVALID_ARGUMENT ((int32_t)0x8000000C)
#endif
// The multiplexer's own codes.
#ifndef OZM_ERR_DLL_NOT_LOADED
#define OZM_ERR_DLL_NOT_LOADED ((int32_t)0x8000000E)
#endif
#ifndef OZM_ERR_VERSION_UNSUPPORTED
#define OZM_ERR_VERSION_UNSUPPORTED ((int32_t)0x8000000F)
#endif

// Control and inquiry types of the libraries.
#ifndef OZM_DLLCTL_LOCK_MODE
#define OZM_DLLCTL_LOCK_MODE 0
#endif
#ifndef OZM_DLLINQ_VERSION
#define OZM_DLLINQ_VERSION 1
#endif
#ifndef OZM_DEVCTL_HALT
#define OZM_DEVCTL_HALT 0
#endif
#ifndef OZM_DEVCTL_DMD_TYPE
#define OZM_DEVCTL_DMD_TYPE 5
#endif
#ifndef OZM_DEVINQ_DRIVER_VERSION
#define OZM_DEVINQ_DRIVER_VERSION 1
#endif
#ifndef OZM_DEVINQ_FIRMWARE_DATE
#define OZM_DEVINQ_FIRMWARE_DATE 2
#endif
#ifndef OZM_DEVINQ_CONFIGWARE_DATE
#define OZM_DEVINQ_CONFIGWARE_DATE 3
#endif
#ifndef OZM_DEVINQ_SERIAL_NUMBER
#define OZM_DEVINQ_SERIAL_NUMBER 4
#endif
#ifndef OZM_DEVINQ_DMD_TYPE
#define OZM_DEVINQ_DMD_TYPE 5
#endif
#ifndef OZM_DEVINQ_BOARD_VERSION
#define OZM_DEVINQ_BOARD_VERSION 6
#endif

// The multiplexer's own control and inquiry types.
#define OZMX_GENERATIONS 2
#define OZMX_SUPPORTED_GENERATIONS 3

// Generation bits; a generation mask is their OR.
#define OZM_GEN3 8
#define OZM_GEN40 16
#define OZM_GEN41 32
#define OZM_GEN42 64
#define OZM_GEN_ALL 0x78

namespace ozm::gui {

// The ten functions of a basic library, in binding order.
extern "C" {
typedef int32_t (*PfnDllControl)(int32_t controlType, int32_t* value);
typedef int32_t (*PfnDllInquire)(int32_t inquireType, void* out);
typedef int32_t (*PfnDllGetResultText)(int32_t code, int32_t* length, char* buffer);
typedef int32_t (*PfnDevAlloc)(int32_t serialNumber, int32_t* deviceId);
typedef int32_t (*PfnDevControl)(int32_t deviceId, int32_t controlType, int32_t* value);
typedef int32_t (*PfnDevInquire)(int32_t deviceId, int32_t inquireType, void* out);
typedef int32_t (*PfnDevFree)(int32_t deviceId);
typedef int32_t (*PfnDevLoadRows)(int32_t deviceId, const unsigned char* data, int32_t firstRow,
                                  int32_t lastRow);
typedef int32_t (*PfnDevClear)(int32_t deviceId, int32_t firstBlock, int32_t lastBlock);
typedef int32_t (*PfnDevReset)(int32_t deviceId, int32_t resetMode, int32_t value);
}

} // namespace ozm::gui
