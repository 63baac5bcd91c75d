/* Public interface of the high-speed device library ozmV42.
 *
 * Every exported function takes 32-bit integers and pointers and returns one of the result codes below.
 *
 * OZM_EXPORT marks the functions for the linker: the library defines OZMV42_BUILD while it is built and
 * exports them; every other user imports them. OZM_CALL is their calling convention (__stdcall on Windows).
 */
#ifndef OZMV42_H
#define OZMV42_H

#include <stdint.h>

#include "ozm_dmd_types.h"

#if defined(_WIN32)
#if defined(OZMV42_BUILD)
#define OZM_EXPORT __declspec(dllexport)
#else
#define OZM_EXPORT __declspec(dllimport)
#endif
#define OZM_CALL __stdcall
#else
#if defined(OZMV42_BUILD)
#define OZM_EXPORT __attribute__((visibility("default")))
#else
#define OZM_EXPORT
#endif
#define OZM_CALL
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
OZM_EXPORT int32_t OZM_CALL OzmDevAlloc(int32_t serialNumber, int32_t initFlag, OZM_DEVICE_ID* deviceId);
/* Stops and forgets the device. OZM_HS_DEVICE_ACTIVE while it projects, entries wait, or an upload or
 * read-back runs; the device then stays usable. */
OZM_EXPORT int32_t OZM_CALL OzmDevFree(OZM_DEVICE_ID deviceId);
/* Stops a running upload or read-back and the projection queue, and returns once they have let go of the
 * board; the device stays allocated. */
OZM_EXPORT int32_t OZM_CALL OzmDevHalt(OZM_DEVICE_ID deviceId);
/* Uploads pictureCount caller pictures (0: every picture from pictureOffset on), stored back to back at
 * userData in the sequence's data format, into the sequence's board memory from picture pictureOffset on.
 * OZM_HS_DEVICE_NOT_AVAILABLE while another upload runs on the device; OZM_HS_TRANSFER_ABORTED after
 * OzmDevHalt from another thread. */
OZM_EXPORT int32_t OZM_CALL OzmSeqPut(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                      int32_t pictureCount, const void* userData);
/* Reads pictureCount pictures (0: every picture from pictureOffset on) back into userData, in the sequence's
 * data format; the pixel formats return only the bits that form planes, the others as 0. */
OZM_EXPORT int32_t OZM_CALL OzmSeqGet(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                      int32_t pictureCount, void* userData);

/* ---- Device control and inquiry: OzmDevControl, OzmDevInquire, OzmDevControlEx, OzmDevInquireEx ---- */

/* Type codes of OzmDevControl / OzmDevInquire (and, for 2023-2025 and 2055, of the Ex forms). */
enum OZM_DEV_TYPE {
    OZM_DEV_SERIAL_NUMBER = 2000,         /* inquiry: the board's serial number */
    OZM_DEV_BOARD_VERSION = 2001,         /* inquiry: the board version (0x402) */
    OZM_DEV_RUN_STATE = 2002,             /* inquiry: OZM_DEV_STATE_BUSY or OZM_DEV_STATE_IDLE */
    OZM_DEV_FREE_MEMORY = 2003,           /* inquiry: largest free SDRAM block in 1-bit pictures */
    OZM_DEV_OUTPUT_LEVEL = 2004,          /* 0 / OZM_ACTIVE_HIGH / OZM_ACTIVE_LOW */
    OZM_DEV_INPUT_EDGE = 2005,            /* 0 / OZM_FALLING_EDGE / OZM_RISING_EDGE */
    OZM_DEV_FPGA_BUILD_TIME = 2011,       /* inquiry: build time of the FPGA design, -1 when unknown */
    OZM_DEV_USB_CONNECTION = 2016,        /* control 0: reconnect a lost board; inquiry: 0 or 1012 */
    OZM_DEV_DMD_TYPE = 2021,              /* OZM_DMD_* (1 is taken as OZM_DMD_XGA_07_A) */
    OZM_DEV_OUTPUT_PATTERN_0 = 2023,      /* OzmDevControlEx: OZM_OUTPUT_PATTERN of output 0 */
    OZM_DEV_OUTPUT_PATTERN_1 = 2024,      /* OzmDevControlEx: OZM_OUTPUT_PATTERN of output 1 */
    OZM_DEV_OUTPUT_PATTERN_2 = 2025,      /* OzmDevControlEx: OZM_OUTPUT_PATTERN of output 2 */
    OZM_DEV_TEMPERATURE_CH2 = 2050,       /* inquiry: sensor channel 2 minus 1280 */
    OZM_DEV_TEMPERATURE_CH1 = 2051,       /* inquiry: sensor channel 1 */
    OZM_DEV_TEMPERATURE_CH0 = 2052,       /* inquiry: sensor channel 0 */
    OZM_DEV_USER_EEPROM_SIZE = 2053,      /* inquiry: bytes of the boot EEPROM's user area */
    OZM_DEV_USER_EEPROM_PROTECTED = 2054, /* inquiry: protected head of the user area, in bytes */
    OZM_DEV_USER_EEPROM = 2055,           /* Ex forms: OZM_USER_EEPROM_ACCESS write / read */
    OZM_DEV_EXTENDED_PIPE_CONTROL = 2056, /* inquiry: 1 when the pipe driver has extended pipe control */
    OZM_DEV_DMD_ROWS = 2057,              /* inquiry: rows of the DMD */
    OZM_DEV_DMD_COLUMNS = 2058,           /* inquiry: columns of the DMD */
    OZM_DEV_INPUT_CONFIG = 2059,          /* control 0-8 (0 taken as 5) */
    OZM_DEV_INPUT_LEVEL = 2060,           /* control 0 / OZM_ACTIVE_HIGH / OZM_ACTIVE_LOW */
    OZM_DEV_CONTROL_DIVIDER = 2061,       /* control from 0 (0 taken as 2000); inquiry: the encoded value */
    OZM_DEV_INPUT_MODE = 2062,            /* control 0-5 and 8-15 */
    OZM_DEV_POWER_PERCENT = 2063,         /* 0-100 */
    OZM_DEV_SEQUENCER_HOLD = 2064,        /* 1 holds, 0 restarts the sequencer */
    OZM_DEV_DMD_BASE_TIME = 2065,         /* 0-16000 microseconds (0: the format's minimum) */
    OZM_DEV_DUTY_FLAG = 2068,             /* 0 or 1 */
    OZM_DEV_DUTY_PERCENT = 2069,          /* 0-100 */
    OZM_DEV_UNIT_MODE = 2078,             /* 0 or 2: unit mode 1; 1: unit mode 0 */
    OZM_DEV_STATUS_FLAG = 2080,           /* inquiry: a status bit of the board */
    OZM_DEV_SYNC_OUT_WATCHDOG = 2088,     /* control 0-1023 (0: watchdog off) */
    OZM_DEV_AOI = 2125,                   /* area of interest: first row | row count << 16 (0: none) */
    OZM_DEV_INPUT_POLARITY = 2303, /* OZM_ACTIVE_HIGH / OZM_ACTIVE_LOW / OZM_FALLING_EDGE / OZM_RISING_EDGE */
    OZM_DEV_TOTAL_MEMORY = 8003    /* inquiry: the board SDRAM in 1-bit pictures */
};

/* Values shared by several device types. */
enum OZM_DEV_VALUE {
    OZM_ACTIVE_HIGH = 2006,
    OZM_ACTIVE_LOW = 2007,
    OZM_FALLING_EDGE = 2008,
    OZM_RISING_EDGE = 2009,
    OZM_DEV_STATE_BUSY = 1101,
    OZM_DEV_STATE_IDLE = 1102
};

/* DMD types of OZM_DEV_DMD_TYPE: enum OZM_DMD_TYPE of ozm_dmd_types.h. */

/* One output's pattern (OzmDevControlEx 2023-2025), 18 bytes. */
typedef struct OZM_OUTPUT_PATTERN {
    uint8_t period;   /* steps of the pattern, 0-16; 0 switches the output off */
    uint8_t polarity; /* 0 or 1 */
    uint8_t gate[16]; /* one entry per step, each 0 or 1 */
} OZM_OUTPUT_PATTERN;

/* User area of the boot EEPROM (OzmDevControlEx / OzmDevInquireEx 2055): the header, followed in the
 * caller's memory by `length` data bytes (written from for a control, read into for an inquiry). */
typedef struct OZM_USER_EEPROM_ACCESS {
    uint32_t address; /* byte address within the user area */
    uint32_t length;  /* number of data bytes */
    uint8_t data[1];  /* first of the `length` data bytes */
} OZM_USER_EEPROM_ACCESS;

/* Sets one board-wide setting (OZM_DEV_TYPE) to value. OZM_HS_INVALID_PARAMETER for a refused type or value
 * (nothing changes); settings that must not change while a sequence is shown answer OZM_HS_DEVICE_ACTIVE. */
OZM_EXPORT int32_t OZM_CALL OzmDevControl(OZM_DEVICE_ID deviceId, int32_t type, int32_t value);
/* Reads one board-wide setting or value (OZM_DEV_TYPE) into *value; nothing is written on failure. */
OZM_EXPORT int32_t OZM_CALL OzmDevInquire(OZM_DEVICE_ID deviceId, int32_t type, int32_t* value);
/* Sets a setting that takes a record: OZM_OUTPUT_PATTERN (2023-2025) or an OZM_USER_EEPROM_ACCESS write
 * (2055). */
OZM_EXPORT int32_t OZM_CALL OzmDevControlEx(OZM_DEVICE_ID deviceId, int32_t type, const void* record);
/* Reads into a record: an OZM_USER_EEPROM_ACCESS read (2055); address and length are read from the record. */
OZM_EXPORT int32_t OZM_CALL OzmDevInquireEx(OZM_DEVICE_ID deviceId, int32_t type, void* record);

/* ---- LED modules and raw I2C: OzmLed*, OzmI2CWrite, OzmI2CRead ---------------------------------------- */

/* LED types of OzmLedAlloc: 257, 258, 259, 260, 262, 263, 264, 265, 266, 267, 268, 270 (261 and 269 do
 * not exist). */

/* Control and inquiry types of OzmLedControl / OzmLedInquire / OzmLedInquireEx. */
enum OZM_LED_CONTROL_TYPE {
    OZM_LED_CURRENT = 1001,              /* reference current in mA */
    OZM_LED_BRIGHTNESS = 1002,           /* percent of the reference current */
    OZM_LED_SWITCH_MODE = 1003,          /* 0 automatic, 1 always off, 2 always on */
    OZM_LED_TYPE = 1101,                 /* inquiry: the type given to OzmLedAlloc */
    OZM_LED_MEASURED_CURRENT = 1102,     /* inquiry: measured current in mA */
    OZM_LED_TEMPERATURE = 1103,          /* inquiry: module temperature in 1/256 degree Celsius */
    OZM_LED_JUNCTION_TEMPERATURE = 1104, /* inquiry: estimated LED junction temperature, 1/256 degree */
    OZM_LED_RAW_STATUS = 1105,           /* inquiry: two 12-bit readings of the driver chip */
    OZM_LED_ADC_RANGE = 1106,            /* inquiry: 4096 */
    OZM_LED_TEMPERATURE_RISE = 1107,     /* inquiry: estimated junction temperature rise, 1/256 degree */
    OZM_LED_I2C_ADDRESSES = 2101         /* OzmLedInquireEx: the I2C address pair */
};

/* OZM_LED_SWITCH_MODE: 0 automatic (off while the set current is none), 1 always off, 2 always on.
 *
 * I2C address pair of an LED module (OzmLedAlloc, OZM_LED_I2C_ADDRESSES): the DAC address in the low
 * 32 bits, the driver chip's address in the high 32 bits; module i (0-2) has the pair (0x18 + 2i, 0x40 + 2i).
 *
 * OzmI2CWrite / OzmI2CRead: i2cAddress is the 8-bit device address (even, 0-254). addressMode gives the
 * register address sent before the data: 0 none (subAddress 0), 1 one byte (0-255), 2 two bytes and 3 three
 * bytes (0-65535), 4 none with the newer transfer form (subAddress 0; needs newer USB firmware). length is
 * 0-4096 for a write (0 needs newer firmware) and 1-4096 for a read. Bus flags of OzmI2CWrite: bit 0 sends
 * the device address with bit 0 set; bit 31 sends to address 0 (general call) with the board's pin 13 driven;
 * every other bit must be 0. */

/* Sets up an LED module of ledType and gives its id in *ledId. i2cAddresses NULL: the first module found at
 * the standard address pairs; else the pair given. The LED starts switched off (brightness 0). */
OZM_EXPORT int32_t OZM_CALL OzmLedAlloc(OZM_DEVICE_ID deviceId, int32_t ledType, const uint64_t* i2cAddresses,
                                        int32_t* ledId);
/* Switches the LED off and forgets its id. */
OZM_EXPORT int32_t OZM_CALL OzmLedFree(OZM_DEVICE_ID deviceId, int32_t ledId);
/* Sets OZM_LED_CURRENT, OZM_LED_BRIGHTNESS or OZM_LED_SWITCH_MODE of an LED. */
OZM_EXPORT int32_t OZM_CALL OzmLedControl(OZM_DEVICE_ID deviceId, int32_t ledId, int32_t controlType,
                                          int32_t value);
/* Reads one value of an LED (OZM_LED_CONTROL_TYPE 1001-1003, 1101-1107) into *value. */
OZM_EXPORT int32_t OZM_CALL OzmLedInquire(OZM_DEVICE_ID deviceId, int32_t ledId, int32_t inquireType,
                                          int32_t* value);
/* No record setting exists for LEDs: always OZM_HS_INVALID_PARAMETER once the device is found. */
OZM_EXPORT int32_t OZM_CALL OzmLedControlEx(OZM_DEVICE_ID deviceId, int32_t ledId, int32_t controlType,
                                            void* data);
/* OZM_LED_I2C_ADDRESSES: the LED module's I2C address pair into *data. */
OZM_EXPORT int32_t OZM_CALL OzmLedInquireEx(OZM_DEVICE_ID deviceId, int32_t ledId, int32_t inquireType,
                                            uint64_t* data);
/* Writes length bytes from data to an I2C device on the board's bus (addressing as described above). */
OZM_EXPORT int32_t OZM_CALL OzmI2CWrite(OZM_DEVICE_ID deviceId, int32_t i2cAddress, int32_t busFlags,
                                        int32_t addressMode, int32_t subAddress, int32_t length,
                                        const void* data);
/* Reads length bytes from an I2C device on the board's bus into data. */
OZM_EXPORT int32_t OZM_CALL OzmI2CRead(OZM_DEVICE_ID deviceId, int32_t i2cAddress, int32_t addressMode,
                                       int32_t subAddress, int32_t length, void* data);
/* Sequences: type codes of OzmSeqControl and OzmSeqInquire. */
enum OZM_SEQ_TYPE {
    OZM_SEQ_REPEAT = 2100,
    OZM_SEQ_FIRST_PICTURE = 2101,
    OZM_SEQ_LAST_PICTURE = 2102,
    OZM_SEQ_BIT_NUMBER = 2103,
    OZM_SEQ_BIN_MODE = 2104,
    OZM_BIN_CLEARED = 2105,
    OZM_BIN_UNCLEARED = 2106,
    OZM_SEQ_DATA_MODE = 2107,
    OZM_SEQ_TABLE_LENGTH = 2108,
    OZM_SEQ_TABLE_START = 2109,
    OZM_SEQ_DATA_FORMAT = 2110,
    OZM_SEQ_FIRST_LINE = 2111,
    OZM_SEQ_LAST_LINE = 2112,
    OZM_SEQ_LINE_STEP = 2113,
    OZM_SEQ_PICTURE_ORDER = 2118,
    OZM_SEQ_SHARED_UPLOAD = 2119,
    OZM_SEQ_TABLE_ENTRIES = 2120,
    OZM_SEQ_PLANE_GROUP = 2121,
    OZM_SEQ_TABLE_OFFSET = 2122,
    OZM_SEQ_START_ROW_POS = 2123,
    OZM_SEQ_END_ROW_POS = 2124,
    OZM_SEQ_AREA = 2125,
    OZM_SEQ_BIT_PLANES = 2200,
    OZM_SEQ_PICTURE_COUNT = 2201,
    OZM_SEQ_PICTURE_TIME = 2203,
    OZM_SEQ_ILLUMINATE_TIME = 2204,
    OZM_SEQ_OUTPUT_DELAY = 2205,
    OZM_SEQ_OUTPUT_PULSE = 2206,
    OZM_SEQ_INPUT_DELAY = 2207,
    OZM_SEQ_MAX_OUTPUT_DELAY = 2209,
    OZM_SEQ_MAX_INPUT_DELAY = 2210,
    OZM_SEQ_MIN_PICTURE_TIME = 2211,
    OZM_SEQ_MIN_ILLUMINATE_TIME = 2212,
    OZM_SEQ_MAX_PICTURE_TIME = 2213,
    OZM_SEQ_ON_TIME = 2214,
    OZM_SEQ_OFF_TIME = 2215
};

/* Makes a sequence of pictureCount pictures of bitPlanes (1-8) bit planes in board memory. */
OZM_EXPORT int32_t OZM_CALL OzmSeqAlloc(OZM_DEVICE_ID deviceId, int32_t bitPlanes, int32_t pictureCount,
                                        int32_t* sequenceId);
/* Changes one setting of a sequence (OZM_SEQ_TYPE). */
OZM_EXPORT int32_t OZM_CALL OzmSeqControl(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t controlType,
                                          int32_t value);
/* Sets the times of a sequence, in microseconds (0: derived). */
OZM_EXPORT int32_t OZM_CALL OzmSeqTiming(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t illuminateTime,
                                         int32_t pictureTime, int32_t outputDelay, int32_t outputPulseWidth,
                                         int32_t inputDelay);
/* Reads one setting or derived value of a sequence (OZM_SEQ_TYPE). */
OZM_EXPORT int32_t OZM_CALL OzmSeqInquire(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t inquireType,
                                          int32_t* value);
/* Frees a sequence; OZM_HS_SEQUENCE_IN_USE while it is queued, uploaded or read back. */
OZM_EXPORT int32_t OZM_CALL OzmSeqFree(OZM_DEVICE_ID deviceId, int32_t sequenceId);

/* Projection: type codes of OzmProjControl, OzmProjInquire, OzmProjControlEx and OzmProjInquireEx. */
enum OZM_PROJ_TYPE {
    OZM_PROJ_MODE = 2300,
    OZM_PROJ_MODE_INTERNAL = 2301,
    OZM_PROJ_MODE_TRIGGERED = 2302,
    OZM_PROJ_QUEUE_FLAG_A = 2306,
    OZM_PROJ_QUEUE_FLAG_B = 2307,
    OZM_PROJ_BPLUT_RANGE = 2308, /* OzmProjControlEx: int32 first, int32 count, count uint16 values */
    OZM_PROJ_BPLUT_COUNT = 2309,
    OZM_PROJ_BPLUT_FIRST = 2310,
    OZM_PROJ_QUEUE_MODE = 2314,
    OZM_PROJ_LAST_ENTRY = 2315,
    OZM_PROJ_QUEUE_LIMIT = 2316,
    OZM_PROJ_QUEUE_FREE = 2317,
    OZM_PROJ_PROGRESS_INFO = 2318, /* OzmProjInquireEx: an OZM_PROJ_PROGRESS record */
    OZM_PROJ_CLEAR_AND_CONTINUE = 2319,
    OZM_PROJ_SWITCH_MODE_1 = 2320,
    OZM_PROJ_SWITCH_MODE_0 = 2321,
    OZM_PROJ_CURRENT_ENTRY = 2322,
    OZM_PROJ_WAIT_MODE = 2323,
    OZM_PROJ_NINE_TABLE_SIZE = 2324,
    OZM_PROJ_NINE_TABLE = 2325, /* OzmProjControlEx: int32 offset, int32 count, count uint32 values */
    OZM_PROJ_NINE_TABLE_PAIRS =
        2326, /* OzmProjControlEx: int32 pair offset, int32 pair count, uint32 pairs */
    OZM_PROJ_COUNT_FIELD = 2327,
    OZM_PROJ_MODE_DELAYED = 2328,
    OZM_PROJ_TRIGGER_FIELD = 2329,
    OZM_PROJ_QUEUE_STOP = 2330,
    OZM_PROJ_STATE = 2400,
    OZM_PROJ_BPLUT_SIZE = 2401,
    OZM_PROJ_ACTIVE = 1200,
    OZM_PROJ_IDLE = 1201
};

/* Progress of the projection queue (OzmProjInquireEx, OZM_PROJ_PROGRESS_INFO). */
typedef struct OZM_PROJ_PROGRESS {
    int32_t entryId;     /* entry at the queue's read position; -1 once the queue has run out */
    int32_t sequenceId;  /* its sequence; -1 once the queue has run out */
    int32_t waiting;     /* entries waiting */
    int32_t counterA;    /* pictures shown of the entry */
    int32_t overflowA;   /* 0x100000 when counter A overflowed */
    int32_t counterB;    /* repetitions */
    int32_t pictureTime; /* picture time field of the entry (less 1) */
    int32_t stepCount;   /* steps of the entry */
    int32_t flags; /* 2 switch pending or ending, 4 open-ended, 8 finished, 16 queue stopped; 1 run out */
} OZM_PROJ_PROGRESS;

/* Projects a sequence as often as its repeat count says; in queue mode 0 it replaces the waiting entries. */
OZM_EXPORT int32_t OZM_CALL OzmProjStart(OZM_DEVICE_ID deviceId, int32_t sequenceId);
/* Projects a sequence until it is switched away from or halted. */
OZM_EXPORT int32_t OZM_CALL OzmProjStartCont(OZM_DEVICE_ID deviceId, int32_t sequenceId);
/* Clears the queue and ends the entry on show. */
OZM_EXPORT int32_t OZM_CALL OzmProjHalt(OZM_DEVICE_ID deviceId);
/* Returns once the queue has run out (no time limit). */
OZM_EXPORT int32_t OZM_CALL OzmProjWait(OZM_DEVICE_ID deviceId);
/* Sets one projection setting (OZM_PROJ_TYPE) to value; a refused value changes nothing. */
OZM_EXPORT int32_t OZM_CALL OzmProjControl(OZM_DEVICE_ID deviceId, int32_t controlType, int32_t value);
/* Reads one projection setting or state (OZM_PROJ_TYPE) into *value. */
OZM_EXPORT int32_t OZM_CALL OzmProjInquire(OZM_DEVICE_ID deviceId, int32_t inquireType, int32_t* value);
/* Writes a table range: OZM_PROJ_BPLUT_RANGE, OZM_PROJ_NINE_TABLE or OZM_PROJ_NINE_TABLE_PAIRS (record
 * layouts at the type codes). */
OZM_EXPORT int32_t OZM_CALL OzmProjControlEx(OZM_DEVICE_ID deviceId, int32_t controlType, const void* data);
/* OZM_PROJ_PROGRESS_INFO: the queue's progress into an OZM_PROJ_PROGRESS record. */
OZM_EXPORT int32_t OZM_CALL OzmProjInquireEx(OZM_DEVICE_ID deviceId, int32_t inquireType, void* data);

#ifdef __cplusplus
}
#endif

#endif /* OZMV42_H */
