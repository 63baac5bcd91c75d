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
 * userData in the sequence's data format (OZM_SEQ_DATA_FORMAT, layouts there; offset and count in the
 * format's pictures), into the sequence's board memory. OZM_HS_DEVICE_NOT_AVAILABLE while another upload
 * runs on the device; OZM_HS_TRANSFER_ABORTED after OzmDevHalt from another thread; OZM_HS_NOT_POSSIBLE, with
 * nothing sent, when userData cannot be read in full (a buffer too short). */
OZM_EXPORT int32_t OZM_CALL OzmSeqPut(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                      int32_t pictureCount, const void* userData);
/* Reads pictureCount pictures (0: every picture from pictureOffset on) back into userData, in the sequence's
 * data format; the pixel formats return only the bits that form planes, the others as 0.
 * OZM_HS_INTERNAL_ERROR, with nothing read, when userData cannot be written in full. */
OZM_EXPORT int32_t OZM_CALL OzmSeqGet(OZM_DEVICE_ID deviceId, int32_t sequenceId, int32_t pictureOffset,
                                      int32_t pictureCount, void* userData);

/* ---- Device control and inquiry: OzmDevControl, OzmDevInquire, OzmDevControlEx, OzmDevInquireEx ---- */

/* Type codes of OzmDevControl / OzmDevInquire (and, for 2023-2025 and 2055, of the Ex forms).
 *
 * A control that is refused answers OZM_HS_INVALID_PARAMETER and changes nothing, with three exceptions:
 * OZM_DEV_DMD_TYPE keeps the steps it completed before the failing one, OZM_DEV_AOI leaves no area of
 * interest once a new area is rejected, and a failed write of an output pattern keeps the copied record.
 * "Inquiry" marks a type whose control is refused; "control" one whose inquiry is refused. "Limit n": the
 * control answers OZM_HS_DEVICE_ACTIVE while the projection state is above n (1 nothing shown and nothing
 * waiting, 2 an entry ends or is being switched away from, 3 an entry runs, 4 further entries wait). */
enum OZM_DEV_TYPE {
    OZM_DEV_SERIAL_NUMBER = 2000, /* inquiry: the board's serial number */
    OZM_DEV_BOARD_VERSION = 2001, /* inquiry: the board version (0x402) */
    /* inquiry: OZM_DEV_STATE_BUSY while OzmProjInquire OZM_PROJ_STATE reports OZM_PROJ_ACTIVE, else
     * OZM_DEV_STATE_IDLE */
    OZM_DEV_RUN_STATE = 2002,
    /* inquiry: largest free block of board memory, in 1-bit pictures (one bit plane of the DMD); OzmSeqAlloc
     * needs bit planes x pictures of them */
    OZM_DEV_FREE_MEMORY = 2003,
    /* 0 or OZM_ACTIVE_HIGH: outputs active high; OZM_ACTIVE_LOW: active low. Limit 2. Inquiry:
     * OZM_ACTIVE_HIGH or OZM_ACTIVE_LOW */
    OZM_DEV_OUTPUT_LEVEL = 2004,
    /* 0 or OZM_FALLING_EDGE, or OZM_RISING_EDGE: the trigger edge of every sequence queued afterwards. Limit
     * 2. Inquiry: the edge code */
    OZM_DEV_INPUT_EDGE = 2005,
    OZM_DEV_FPGA_BUILD_TIME = 2011, /* inquiry: build time of the FPGA design, -1 when unknown */
    /* control 0 only: reconnect a lost board (OZM_OK at once while the connection is alive). A board that was
     * reset, power-cycled, reconfigured or exchanged meanwhile answers OZM_HS_OTHER_BOARD: free the device
     * and allocate it again. Inquiry: 0 while the connection is alive; else OZM_HS_DEVICE_REMOVED, both as
     * the result and written as the value */
    OZM_DEV_USB_CONNECTION = 2016,
    /* OZM_DMD_* 3-7 (1 is taken as 4); OZM_DMD_WXGA_S450 only on board version 0x401. Selects the format and
     * rebuilds the timing programs; only before the first OzmSeqAlloc (after it: OZM_HS_DEVICE_ACTIVE, also
     * once every sequence is freed). A failing step leaves the steps before it done. Inquiry: the type, 255
     * as reported by the board, 0 when none is set */
    OZM_DEV_DMD_TYPE = 2021,
    OZM_DEV_OUTPUT_PATTERN_0 = 2023, /* OzmDevControlEx: OZM_OUTPUT_PATTERN of output 0 */
    OZM_DEV_OUTPUT_PATTERN_1 = 2024, /* OzmDevControlEx: OZM_OUTPUT_PATTERN of output 1 */
    /* OzmDevControlEx: OZM_OUTPUT_PATTERN of output 2. A record with a value out of range changes nothing; a
     * failed board write keeps the new record in the device (it reaches the board with the next queued
     * sequence) */
    OZM_DEV_OUTPUT_PATTERN_2 = 2025,
    /* inquiry: temperature sensor channel 2 minus 1280; 1005 without a sensor */
    OZM_DEV_TEMPERATURE_CH2 = 2050,
    OZM_DEV_TEMPERATURE_CH1 = 2051,       /* inquiry: sensor channel 1 */
    OZM_DEV_TEMPERATURE_CH0 = 2052,       /* inquiry: sensor channel 0 */
    OZM_DEV_USER_EEPROM_SIZE = 2053,      /* inquiry: bytes of the boot EEPROM's user area, 0 without one */
    OZM_DEV_USER_EEPROM_PROTECTED = 2054, /* inquiry: bytes at the user area's head that cannot be written */
    OZM_DEV_USER_EEPROM = 2055,           /* Ex forms: OZM_USER_EEPROM_ACCESS write / read (below) */
    OZM_DEV_EXTENDED_PIPE_CONTROL = 2056, /* inquiry: 1 when the pipe driver has extended pipe control */
    OZM_DEV_DMD_ROWS = 2057,              /* inquiry: rows of the DMD format */
    OZM_DEV_DMD_COLUMNS = 2058,           /* inquiry: columns of the DMD format */
    /* control 0-8 (0 taken as 5): the trigger input's configuration. Limit 1. The inquiry answers OZM_OK with
     * -1: the value is not read back */
    OZM_DEV_INPUT_CONFIG = 2059,
    /* control 0 or OZM_ACTIVE_HIGH, or OZM_ACTIVE_LOW. Limit 1. The inquiry answers OZM_OK with -1 */
    OZM_DEV_INPUT_LEVEL = 2060,
    /* control: any value from 0 (0 taken as 2000), rounded up to a step the board can count (2000 becomes
     * 2048). Inquiry: the rounded value */
    OZM_DEV_CONTROL_DIVIDER = 2061,
    /* control 0-5 and 8-15: the trigger input's mode. The inquiry answers OZM_OK with -1 */
    OZM_DEV_INPUT_MODE = 2062,
    /* 0-100: the board's power output (pins that switch only on and off accept 0 and 100). Inquiry: the value
     * the board reports, written even when the read fails */
    OZM_DEV_POWER_PERCENT = 2063,
    OZM_DEV_SEQUENCER_HOLD = 2064, /* 1 holds, 0 restarts the sequencer. Limit 1. Inquiry: 1 while held */
    /* microseconds: 0 restores the format's minimum; else at least that minimum rounded up and at most 16000.
     * Every built-in format's minimum is 12.5 us, so 1-12 are refused and 13-16000 accepted. Only before the
     * first OzmSeqAlloc (after it: OZM_HS_DEVICE_ACTIVE). Inquiry: the base time rounded up to whole
     * microseconds */
    OZM_DEV_DMD_BASE_TIME = 2065,
    OZM_DEV_DUTY_FLAG = 2068,    /* 0 or 1: the board's duty flag (with OZM_DEV_DUTY_PERCENT). Inquiry: it */
    OZM_DEV_DUTY_PERCENT = 2069, /* 0-100: the duty cycle. Inquiry: the value set */
    OZM_DEV_UNIT_MODE = 2078,    /* 0 or 2: unit mode 1; 1: unit mode 0. Inquiry: 2 for unit mode 1, else 1 */
    OZM_DEV_STATUS_FLAG = 2080,  /* inquiry: a status bit of the board (register 14 bit 33), 0 or 1 */
    /* control 0-1023: the sync output's watchdog time (0: watchdog off). The inquiry is refused:
     * OZM_HS_INVALID_PARAMETER */
    OZM_DEV_SYNC_OUT_WATCHDOG = 2088,
    /* area of interest: first row | row count << 16, for sequences that show only those rows (OZM_SEQ_AREA).
     * The former area goes first; an area that is rejected (1005) leaves none, and 0 is such an area: it
     * answers 1005 and clears the area. Only before the first OzmSeqAlloc (after it: OZM_HS_DEVICE_ACTIVE).
     * Inquiry: the area word, 0 when none was set */
    OZM_DEV_AOI = 2125,
    /* OZM_ACTIVE_HIGH, OZM_ACTIVE_LOW (level-triggered) or OZM_FALLING_EDGE, OZM_RISING_EDGE (edge-
     * triggered); sets input level, configuration and mode together. Inquiry: the value last set
     * (OZM_ACTIVE_LOW at first) */
    OZM_DEV_INPUT_POLARITY = 2303,
    OZM_DEV_TOTAL_MEMORY = 8003 /* inquiry: the board memory in 1-bit pictures (as OZM_DEV_FREE_MEMORY) */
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
 * caller's memory by `length` data bytes (written from for a control, read into for an inquiry). A length of
 * 0 answers OZM_OK and transfers nothing, whatever the address. A range beyond the user area, or a write into
 * its protected head (OZM_DEV_USER_EEPROM_PROTECTED), answers OZM_HS_INVALID_PARAMETER; a write needs USB
 * firmware that can drive the EEPROM's write-protect pin (else OZM_HS_UPDATE_REQUIRED). */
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
    OZM_LED_CURRENT = 1001, /* reference current in mA, from 0 */
    /* percent of the reference current, from 0; above 100 drives the LED above it (pulsed use), the driver's
     * code limited to the LED type's maximum */
    OZM_LED_BRIGHTNESS = 1002,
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
 * every other bit must be 0. Address 0 is written only with bit 31 and may always be read; in mode 0 without
 * bus bit 0 it is the USB controller's boot EEPROM that answers. */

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
/* Sequences: type codes of OzmSeqControl and OzmSeqInquire.
 *
 * Each control checks its value, changes the sequence's settings and answers OZM_OK; a refused value answers
 * OZM_HS_INVALID_PARAMETER and changes nothing (OZM_SEQ_LINE_STEP and OZM_SEQ_DATA_MODE excepted, see there).
 * While the sequence is uploaded or read back every control answers OZM_HS_SEQUENCE_IN_USE. A change made
 * while the sequence is queued affects only later starts. "Inquiry" marks a type whose control is refused.
 *
 * The program group (which timing program shows the planes) and the picture-time divider change only through
 * OzmSeqAlloc, OzmSeqTiming and OZM_SEQ_DATA_MODE 3. So OZM_SEQ_BIT_NUMBER in data mode 0 reads back
 * unchanged until the next OzmSeqTiming, and data mode 3 followed by 0 keeps the 1-bit group and its picture
 * time (91 us on a 4-plane 1080p sequence) until OzmSeqTiming runs.
 *
 * Data modes (OZM_SEQ_DATA_MODE):
 *   0  each picture shows its planes as one grey-scale picture through the group of OZM_SEQ_BIT_NUMBER
 *      planes (the sequence as allocated); OZM_SEQ_PLANE_GROUP planes make one group;
 *   1  the planes shown are chosen by the bit-plane lookup table, entries OZM_SEQ_TABLE_START to
 *      OZM_SEQ_TABLE_START + OZM_SEQ_TABLE_LENGTH - 1 (OzmProjControlEx OZM_PROJ_BPLUT_RANGE), each shown
 *      as a 1-bit picture;
 *   3  OZM_SEQ_BIT_NUMBER planes per picture, each shown as an uncleared 1-bit picture through a table range
 *      of the library's own, at the 1-bit group's shortest picture time.
 *
 * Data formats of OzmSeqPut / OzmSeqGet (OZM_SEQ_DATA_FORMAT); rows and columns are the DMD's
 * (OZM_DEV_DMD_ROWS, OZM_DEV_DMD_COLUMNS), pictures lie back to back in the caller's buffer:
 *   0    one byte per pixel, rows x columns bytes a picture; plane i of a picture is bit 7 - i of each byte,
 *        so a sequence of N bit planes uses the top N bits. pictureOffset / pictureCount count pictures.
 *        OzmSeqGet returns those N bits and 0 in the others.
 *   1    as 0, but the low N bits: plane i is bit N - 1 - i. OzmSeqGet returns them and 0 above.
 *   2    one bit plane a picture, 1 bit per pixel, rows x (columns / 8) bytes; pixel 8k + j of a row is bit
 *        7 - j of byte k (most significant bit first). Offsets and counts count planes: plane k is plane
 *        k % N of picture k / N. OzmSeqGet returns the same layout.
 *   3    as 2, with the rows flipped: the buffer's first row goes to the DMD's last row. OzmSeqGet flips them
 *        back, so it returns what OzmSeqPut was given.
 *   101  one bit plane a picture in the board's own layout, rows x bytes-per-row bytes, counted as in 2:
 *        1024 x 768: 128 bytes a row, no padding; 1920 x 1080 and 1920 x 1200: 256 bytes a row, 8 zero bytes,
 *        240 bytes of pixels, 8 zero bytes; 1280 x 800: 320 bytes a row, in ten groups of 32 bytes, even
 *        pixels then odd pixels. The bytes go to the board unchanged; OzmSeqGet returns them as stored.
 *
 * Times are in microseconds. */
enum OZM_SEQ_TYPE {
    OZM_SEQ_REPEAT = 2100,        /* 0 (taken as 1) to 1048576: how often OzmProjStart shows the sequence */
    OZM_SEQ_FIRST_PICTURE = 2101, /* first picture shown: 0 to OZM_SEQ_LAST_PICTURE */
    OZM_SEQ_LAST_PICTURE = 2102,  /* last picture shown: OZM_SEQ_FIRST_PICTURE to pictures - 1 */
    /* 0 (taken as the bit planes) to the bit planes: planes shown per picture; above 1 it resets OZM_SEQ_AREA
     * to the whole DMD. Inquiry: data mode 0 the attached group's bit count (see above), 1: 1, 3: the bit
     * number */
    OZM_SEQ_BIT_NUMBER = 2103,
    /* 0 or OZM_BIN_CLEARED: mirrors cleared between pictures (refused in data mode 3); OZM_BIN_UNCLEARED: not
     * cleared, only for 1 plane per picture. Inquiry: OZM_BIN_UNCLEARED when the group is the 1-bit uncleared
     * one */
    OZM_SEQ_BIN_MODE = 2104,
    OZM_BIN_CLEARED = 2105,   /* value of OZM_SEQ_BIN_MODE; as a type refused */
    OZM_BIN_UNCLEARED = 2106, /* value of OZM_SEQ_BIN_MODE; as a type refused */
    /* 0, 1 or 3 (above). 3 attaches the 1-bit group and sets its shortest picture time, delays 0 and half
     * that time as pulse; should that fail the answer is OZM_HS_INTERNAL_ERROR and the mode stays 3. Inquiry:
     * the mode last applied */
    OZM_SEQ_DATA_MODE = 2107,
    OZM_SEQ_TABLE_LENGTH = 2108, /* 1 to 3840 - OZM_SEQ_TABLE_START: lookup-table entries of data mode 1 */
    /* 0-3584, a multiple of 256, start + length at most 3840: first lookup-table entry of data mode 1 */
    OZM_SEQ_TABLE_START = 2109,
    OZM_SEQ_DATA_FORMAT = 2110, /* 0, 1, 2, 3 or 101: the data format of OzmSeqPut / OzmSeqGet (above) */
    /* 0 to rows - 1: row of the first picture where the shown range starts (0 when the first picture is the
     * last one). The board shows DMD-sized windows of the pictures stored one below the other, from this
     * position */
    OZM_SEQ_FIRST_LINE = 2111,
    /* 0 to rows - 1: row of the last picture where the range ends (0 when it is the last picture) */
    OZM_SEQ_LAST_LINE = 2112,
    /* signed rows from one window to the next; 0: whole pictures; a negative step runs from the end position
     * back. A step the board's field cannot hold is refused */
    OZM_SEQ_LINE_STEP = 2113,
    /* 0 linear; 1 each picture taken from the 9-bit table (OZM_PROJ_NINE_TABLE), one entry a picture; 2 two
     * entries a picture */
    OZM_SEQ_PICTURE_ORDER = 2118,
    /* any value; not 0: OzmSeqPut reserves the sequence's memory as shared, so an upload may run while the
     * sequence (or another one on the same memory) is queued */
    OZM_SEQ_SHARED_UPLOAD = 2119,
    /* 0 (taken as 1) to 4096: entries of the 9-bit table in picture order 1, 2 */
    OZM_SEQ_TABLE_ENTRIES = 2120,
    /* 0 (taken as 1) to 256: planes shown as one group in data modes 0 and 1; refused while data mode 3 is
     * applied */
    OZM_SEQ_PLANE_GROUP = 2121,
    OZM_SEQ_TABLE_OFFSET = 2122, /* 0, 256, ... 3840: first entry of the 9-bit table in picture order 1, 2 */
    /* start position in rows from row 0 of picture 0 (picture * rows + line), at most (pictures - 1) * rows:
     * sets the first picture and line together */
    OZM_SEQ_START_ROW_POS = 2123,
    OZM_SEQ_END_ROW_POS = 2124, /* end position, likewise: the last picture and line */
    /* 0: the whole DMD; else the OZM_DEV_AOI word, accepted only when that area has a program group for this
     * sequence's planes. Inquiry: the rows of the group in use, first row | row count << 16 */
    OZM_SEQ_AREA = 2125,
    OZM_SEQ_BIT_PLANES = 2200,       /* inquiry: bit planes of OzmSeqAlloc */
    OZM_SEQ_PICTURE_COUNT = 2201,    /* inquiry: pictures of OzmSeqAlloc */
    OZM_SEQ_PICTURE_TIME = 2203,     /* inquiry: picture time (OzmSeqTiming) */
    OZM_SEQ_ILLUMINATE_TIME = 2204,  /* inquiry: illuminate time the board achieves */
    OZM_SEQ_OUTPUT_DELAY = 2205,     /* inquiry: output (sync) delay */
    OZM_SEQ_OUTPUT_PULSE = 2206,     /* inquiry: output pulse width; derived when OzmSeqTiming got 0 */
    OZM_SEQ_INPUT_DELAY = 2207,      /* inquiry: trigger input delay */
    OZM_SEQ_MAX_OUTPUT_DELAY = 2209, /* inquiry: picture time - illuminate time - 2, at most 130000 */
    OZM_SEQ_MAX_INPUT_DELAY = 2210,  /* inquiry: the same bound for the input delay */
    OZM_SEQ_MIN_PICTURE_TIME = 2211, /* inquiry: the shortest picture time OzmSeqTiming accepts */
    /* inquiry: the shortest illuminate time (0 in the 1-bit uncleared case) */
    OZM_SEQ_MIN_ILLUMINATE_TIME = 2212,
    OZM_SEQ_MAX_PICTURE_TIME = 2213, /* inquiry: 10000000 */
    OZM_SEQ_ON_TIME = 2214,          /* inquiry: time the pictures are shown within a picture time */
    OZM_SEQ_OFF_TIME = 2215          /* inquiry: picture time - OZM_SEQ_ON_TIME */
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

/* Projection: type codes of OzmProjControl, OzmProjInquire, OzmProjControlEx and OzmProjInquireEx.
 *
 * A refused value answers OZM_HS_INVALID_PARAMETER and changes nothing. "Not while projecting": the control
 * answers OZM_HS_DEVICE_ACTIVE while the projection state is above 2 in queue mode 0 and above 1 in queue
 * mode 1 (states as at OZM_DEV_TYPE). "Inquiry" marks a type whose control is refused, "control" one whose
 * inquiry is refused; a value type (OZM_PROJ_MODE_INTERNAL ...) is refused as a type. Queue entries have ids
 * that OzmProjInquire OZM_PROJ_LAST_ENTRY reports after each start. */
enum OZM_PROJ_TYPE {
    /* 0 or OZM_PROJ_MODE_INTERNAL, OZM_PROJ_MODE_TRIGGERED, OZM_PROJ_MODE_DELAYED: how later starts run. Not
     * while projecting. Inquiry: the mode code */
    OZM_PROJ_MODE = 2300,
    OZM_PROJ_MODE_INTERNAL = 2301,  /* value of OZM_PROJ_MODE: pictures follow the internal picture time */
    OZM_PROJ_MODE_TRIGGERED = 2302, /* value of OZM_PROJ_MODE: each picture waits for the trigger input */
    OZM_PROJ_QUEUE_FLAG_A = 2306,   /* any value (not 0 taken as 1): queue control flag A on the board */
    OZM_PROJ_QUEUE_FLAG_B = 2307,   /* any value (not 0 taken as 1): queue control flag B on the board */
    /* OzmProjControlEx: int32 first, int32 count, count uint16 values (the low 4 bits of each: a plane
     * number); first is rounded down and count up to even, count 0 means 3840; first + count at most 3840.
     * OzmProjControl: OZM_HS_NOT_POSSIBLE */
    OZM_PROJ_BPLUT_RANGE = 2308,
    OZM_PROJ_BPLUT_COUNT = 2309, /* 1-3840, odd values rounded up: stored count of the lookup-table range */
    OZM_PROJ_BPLUT_FIRST = 2310, /* 0-3839, rounded down to even: stored first entry of that range */
    /* 0: a start replaces the waiting entries; 1: a start appends. Not while projecting */
    OZM_PROJ_QUEUE_MODE = 2314,
    OZM_PROJ_LAST_ENTRY = 2315,    /* inquiry: id of the entry queued last, -1 before any */
    OZM_PROJ_QUEUE_LIMIT = 2316,   /* inquiry: 31 entries */
    OZM_PROJ_QUEUE_FREE = 2317,    /* inquiry: free entries of the queue */
    OZM_PROJ_PROGRESS_INFO = 2318, /* OzmProjInquireEx: an OZM_PROJ_PROGRESS record */
    /* control 0: clears the waiting entries and lets the queue run on (undoes OZM_PROJ_QUEUE_STOP) */
    OZM_PROJ_CLEAR_AND_CONTINUE = 2319,
    /* control 0: end the running entry (mode 1); an entry id: switch to that entry. OZM_HS_DEVICE_ACTIVE
     * while a switch is pending; an id no longer queued or finished: OZM_OK and nothing done; an open-ended
     * entry in between: 1005 */
    OZM_PROJ_SWITCH_MODE_1 = 2320,
    OZM_PROJ_SWITCH_MODE_0 = 2321, /* control: as OZM_PROJ_SWITCH_MODE_1 with switch mode 0 */
    /* inquiry: the id of the entry a pending switch goes to; -1 when no switch is pending, so -1 while an
     * entry is simply shown (OZM_PROJ_PROGRESS_INFO names the entry shown) */
    OZM_PROJ_CURRENT_ENTRY = 2322,
    /* 0 or 1: 1 lets OzmProjWait return once the queue is empty without waiting for the board's last-picture
     * flag */
    OZM_PROJ_WAIT_MODE = 2323,
    OZM_PROJ_NINE_TABLE_SIZE = 2324, /* inquiry: 4096 entries of the 9-bit table */
    /* OzmProjControlEx: int32 offset, int32 count, count uint32 values (bits 0-8 reach the board); offset +
     * count at most 4096, count 0 means 4096 */
    OZM_PROJ_NINE_TABLE = 2325,
    /* OzmProjControlEx: int32 pair offset, int32 pair count, uint32 pairs: bits 0-8 the even entry, bits 9-24
     * the odd one; count 0 means 2048 */
    OZM_PROJ_NINE_TABLE_PAIRS = 2326,
    /* 0-256 (0 taken as 1): the board's count field. Not while projecting. Inquiry: the field, 0 while the
     * device is not initialised */
    OZM_PROJ_COUNT_FIELD = 2327,
    /* value of OZM_PROJ_MODE: triggered, the output delay counted back from the input delay */
    OZM_PROJ_MODE_DELAYED = 2328,
    /* 0, OZM_ACTIVE_HIGH, OZM_ACTIVE_LOW, OZM_FALLING_EDGE or OZM_RISING_EDGE: the queue's trigger condition.
     * Refused above projection state 1. Inquiry: the value set */
    OZM_PROJ_TRIGGER_FIELD = 2329,
    /* 1 stops the queue after the running entry, 0 lets it run on. Inquiry: 1 while stopped */
    OZM_PROJ_QUEUE_STOP = 2330,
    OZM_PROJ_STATE = 2400,      /* inquiry: OZM_PROJ_ACTIVE while projecting (as above), else OZM_PROJ_IDLE */
    OZM_PROJ_BPLUT_SIZE = 2401, /* inquiry: 3840 lookup-table entries open to the caller */
    OZM_PROJ_ACTIVE = 1200,     /* value of OZM_PROJ_STATE */
    OZM_PROJ_IDLE = 1201        /* value of OZM_PROJ_STATE */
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
/* Returns once the queue has run out: no time limit, so OzmProjHalt from another thread is the way to end an
 * open-ended projection. In queue mode 0 with an open-ended entry queued: OZM_HS_INVALID_PARAMETER at once.
 * While it waits, exports on other devices go on, and so do those on this device except these: a second
 * OzmProjWait, and OzmProjStart or OzmProjStartCont in queue mode 0, wait until it returns; so does a
 * reconnection by OzmDevControl OZM_DEV_USB_CONNECTION; OzmDevFree answers OZM_HS_DEVICE_ACTIVE. */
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
