/*
 * VEXO_SDK: finds and configures serial device servers on the local network.
 *
 * Every export takes 32-bit arguments (integers or pointers) and returns a 32-bit signed result,
 * one of the DSC_RESULT codes below.
 *
 * A handle (0 to 511) names a slot of the library's handle table; dsc_Attach hands it out.
 *
 * Threads. Every export runs on the caller's thread and blocks until done; search callbacks and
 * progress procedures run on that thread too. The handle table is locked: attaching and detaching
 * from several threads at once is safe, and different handles may be used from different threads
 * at once. One handle must not run two operations at once (its changes share one session
 * connection), and its settings should not be changed while one of its operations runs.
 * dsc_Detach refuses a handle whose operation is still running, also when called from that
 * operation's own progress procedure. Searches run one at a time in the process.
 */
#ifndef VEXO_SDK_H
#define VEXO_SDK_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DSC_API __stdcall
#else
#define DSC_API
#endif

/* On Windows the module-definition file alone names the exports: dllexport would add the plain
 * names beside the decorated ones. */
#if defined(_WIN32)
#define DSC_EXPORT
#else
#define DSC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Results of the exports. The values are fixed: programs compare against them. "A transport code"
 * below is DSC_ERR_FAILED, DSC_ERR_TIMEOUT, DSC_ERR_NETWORK or DSC_ERR_STOPPED; "a device status
 * code" is DSC_ERR_BAD_ARGUMENT, DSC_ERR_TIMEOUT, DSC_ERR_DEVICE_REJECTED or DSC_ERR_DEVICE_FAILED.
 */
typedef enum DSC_RESULT {
  DSC_OK = 1,
  /* A malformed or unexpected reply, a reply that contradicts the caller's record, or an
   * operation refused in the current state. */
  DSC_ERR_FAILED = -1,
  /* No answer in time; also the device's session status 0xFD. */
  DSC_ERR_TIMEOUT = -2,
  /* A socket could not be opened, bound or configured, or sending or receiving failed. */
  DSC_ERR_NETWORK = -3,
  /* The progress procedure returned 0. */
  DSC_ERR_STOPPED = -4,
  /* A bad argument or handle, checked before any network activity; also the device's status
   * 0xFB (the device refused the command). */
  DSC_ERR_BAD_ARGUMENT = -5,
  /* A file could not be opened. */
  DSC_ERR_FILE_OPEN = -6,
  /* The device's status 0xFE (the device rejected the request). */
  DSC_ERR_DEVICE_REJECTED = -7,
  /* The device's status 0xFC or 0xFF (the device failed to carry the command out). */
  DSC_ERR_DEVICE_FAILED = -9,
  /* dsc_Attach: every handle is in use. */
  DSC_ERR_NO_FREE_HANDLE = -10,
  /* dsc_Attach: no memory for the handle's record. */
  DSC_ERR_NO_MEMORY = -11,
  /* A session operation on a handle that is not logged in. */
  DSC_ERR_NOT_LOGGED_IN = -12
} DSC_RESULT;

#pragma pack(push, 1)
/* One device server. Addresses are IPv4 in network byte order. */
typedef struct DSINFO {
  uint8_t DeviceClass[4];   /* as the device sent it */
  uint8_t ModelId[2];       /* as the device sent it */
  uint8_t Flags;            /* bit 0: found by a directed search (no temporary host entries) */
  uint8_t Reserved1;        /* 0 */
  uint32_t ReportedAddress; /* the address the device reports */
  uint32_t ReplyAddress;    /* where requests go: the source of the device's reply */
  uint32_t LocalAddress;    /* the local address that received the reply (0: any) */
  uint8_t Mac[6];           /* the device's Ethernet address */
  uint8_t Reserved2[2];     /* 0 */
} DSINFO;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DSINFO) == 28, "DSINFO crosses the interface and must stay 28 bytes");
#else
_Static_assert(sizeof(DSINFO) == 28, "DSINFO crosses the interface and must stay 28 bytes");
#endif

#define DSINFO_FLAG_DIRECT 0x01

/* Progress codes passed as the first argument of a progress procedure. */
#define DSC_PROGRESS_SESSION \
  0x80000000u /* + session command: a TimeoutMs period passed unanswered */
#define DSC_PROGRESS_CONNECT 0x80000001u /* between checks while the session connection is made */

/*
 * Called while an operation of a handle waits: with the datagram command code (1 to 115) about
 * every 10 ms while a datagram reply is awaited, with DSC_PROGRESS_SESSION + command after each
 * unanswered TimeoutMs period on the session, and with DSC_PROGRESS_CONNECT while connecting.
 * Returning 0 stops the operation, which then returns DSC_ERR_STOPPED and sends nothing further.
 */
typedef int32_t(DSC_API* DSC_PROGRESS_PROC)(uint32_t code, int32_t value1, int32_t value2,
                                            int32_t userValue);

/*
 * Called by dsc_EnumSearch for each new device (record valid only during the call; copy what is
 * kept), and with NULL after each listening window in which no reply arrived. Returning 0 ends
 * the search.
 */
typedef int32_t(DSC_API* DSC_SEARCH_PROC)(const DSINFO* record);

/* ---- Library settings ---- */

/* Sets the search's listening window (ms, default 1000) and the number of quiet windows after
 * which it ends (default 5). A negative argument keeps its setting. Returns DSC_OK. */
DSC_EXPORT int32_t DSC_API dsc_SetSearchOpt(int32_t windowMs, int32_t quietWindows);

/* Sets the reply timeout (ms, default 1000) and the number of tries (default 5) of a handle.
 * A negative argument keeps its setting. Returns DSC_OK or DSC_ERR_BAD_ARGUMENT. */
DSC_EXPORT int32_t DSC_API dsc_LibSetTimeout(int32_t handle, int32_t timeoutMs, int32_t retries);

/* Sets the progress procedure of a handle (NULL for none) and the user value passed to it.
 * Returns DSC_OK or DSC_ERR_BAD_ARGUMENT. */
DSC_EXPORT int32_t DSC_API dsc_LibSetProc(int32_t handle, DSC_PROGRESS_PROC proc,
                                          int32_t userValue);

/* Sets the upgrade timeout (ms, default 60000) of a handle, as given.
 * Returns DSC_OK or DSC_ERR_BAD_ARGUMENT. */
DSC_EXPORT int32_t DSC_API dsc_LibSetUpgTimeout(int32_t handle, int32_t timeoutMs);

/* ---- Search and handles ---- */

/* Searches by broadcast (scope 0 or 0xFFFFFFFF) or asks one address (scope, network order; the
 * search then ends at the first device). callback must not be NULL.
 * Returns DSC_OK, DSC_ERR_TIMEOUT (directed search found nothing), DSC_ERR_NETWORK (no search
 * socket) or DSC_ERR_BAD_ARGUMENT (no callback). */
DSC_EXPORT int32_t DSC_API dsc_EnumSearch(uint32_t scope, DSC_SEARCH_PROC callback);

/* Copies *record into the lowest free slot and stores its number in *handle.
 * Returns DSC_OK, DSC_ERR_BAD_ARGUMENT (a NULL pointer), DSC_ERR_NO_FREE_HANDLE (*handle = -2)
 * or DSC_ERR_NO_MEMORY (*handle = -1).
 * A slot keeps its settings, password and challenge from an earlier use. */
DSC_EXPORT int32_t DSC_API dsc_Attach(const DSINFO* record, int32_t* handle);

/* Logs out if logged in, then frees the slot. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT, or
 * DSC_ERR_FAILED while an operation of the handle is running (nothing is changed then). */
DSC_EXPORT int32_t DSC_API dsc_Detach(int32_t handle);

/* Identifies the device that *record describes (its ReplyAddress must be set): zero DeviceClass,
 * ModelId, Mac and ReportedAddress are filled from the device's reply; non-zero DeviceClass,
 * ModelId and Mac must match it (else DSC_ERR_FAILED). On success *record becomes the handle's
 * record; on failure the handle keeps its previous record. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT,
 * DSC_ERR_FAILED or a transport code. */
DSC_EXPORT int32_t DSC_API dsc_GetDSINFO(int32_t handle, DSINFO* record);

/* Replaces the handle's record without any exchange. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT, or
 * DSC_ERR_FAILED when logged in. */
DSC_EXPORT int32_t DSC_API dsc_UpdateDSINFO(int32_t handle, const DSINFO* record);

/* Asks the device to show itself, passing the low 16 bits of value. Returns DSC_OK,
 * DSC_ERR_BAD_ARGUMENT or a transport code. */
DSC_EXPORT int32_t DSC_API dsc_Locate(int32_t handle, int32_t value);

/* Logs in with password (NUL-terminated, at most 15 characters) by the MD5 challenge; changes
 * need a logged-in handle. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT (bad handle, NULL or too long
 * password) or a transport or device status code. Logging in again replaces the earlier session. */
DSC_EXPORT int32_t DSC_API dsc_Login(int32_t handle, const char* password);

/* Closes the session without telling the device. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT or
 * DSC_ERR_NOT_LOGGED_IN. */
DSC_EXPORT int32_t DSC_API dsc_Logout(int32_t handle);

/* Saves the settings and restarts the device. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT,
 * DSC_ERR_NOT_LOGGED_IN or a transport/status code. */
DSC_EXPORT int32_t DSC_API dsc_SaveAndRestart(int32_t handle);

/* Restarts the device without saving. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT,
 * DSC_ERR_NOT_LOGGED_IN or a transport/status code. */
DSC_EXPORT int32_t DSC_API dsc_Restart(int32_t handle);

/* ---- Reads of device settings (datagram channel) ---- */

/*
 * Each read is one datagram exchange with the device (dsc_GetNetstat_ex one per page); it needs an
 * attached handle, not a login. Every one of them returns
 *   DSC_OK;
 *   DSC_ERR_BAD_ARGUMENT before any traffic: a NULL output, a bad handle, or an argument outside
 *   the range given below;
 *   DSC_ERR_FAILED when the reply is not usable, also when it is shorter than the data it is to
 *   deliver (a list shorter than the count it gives);
 *   a transport code otherwise (a device that answers with a non-zero status is not heard:
 *   DSC_ERR_TIMEOUT).
 * On failure the outputs are left as they were, except for the members marked "zeroed on failure",
 * which then hold zeros in every place a success would fill.
 * iface: a network interface of the device, 0 to 64, or 255.
 * port: a serial port of the device, 0 to 16; port 0 reads every port the device counts, at most
 * 16, one table entry after the other, so the table must hold 16 entries; port p fills entry 0.
 * Addresses are IPv4 in network byte order; other multi-byte values are in the device's order
 * (low byte first) and passed through as they come. Record layouts beyond those given are the
 * device's.
 */

/* The device's name into name (40 bytes, not NULL): at most 39 characters, NUL-padded to 39
 * bytes; byte 39 is left as it was, so pass a zero-filled area. */
DSC_EXPORT int32_t DSC_API dsc_GetName(int32_t handle, char* name);
/* The device's 48-byte file-system information. */
DSC_EXPORT int32_t DSC_API dsc_GetFsInfo(int32_t handle, void* info);
/* *enabled: 1 when the device's watchdog is on, else 0. */
DSC_EXPORT int32_t DSC_API dsc_GetWatchdog(int32_t handle, int32_t* enabled);
/* The device's 16-bit debug mode. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetDebug(int32_t handle, int32_t* value);
/* Up to maximum (1 to 256) connections of 16 bytes each (32-bit, 32-bit, 16-bit, 16-bit and 3
 * bytes) into table, which holds maximum entries; *count gets the number copied. One datagram
 * carries at most 126 entries: ask more with dsc_GetNetstat_ex. */
DSC_EXPORT int32_t DSC_API dsc_GetNetstat(int32_t handle, int32_t maximum, int32_t* count,
                                          void* table);
/* As dsc_GetNetstat, asking page after page until the device has no more or maximum entries are
 * in. A page that brings no entry ends the listing. The outputs are written only when every page
 * arrived. */
DSC_EXPORT int32_t DSC_API dsc_GetNetstat_ex(int32_t handle, int32_t maximum, int32_t* count,
                                             void* table);
/* The device's application into a 56-byte record: a text at 0 (up to its NUL, at most 40 bytes),
 * a 32-bit value at 40, a 16-bit value at 44, bytes 46 to 49, a 32-bit value at 52. */
DSC_EXPORT int32_t DSC_API dsc_GetAPInfo(int32_t handle, void* info);
/* The device's kernel into a 16-byte record: 32-bit values at 0, 4 and 8, 16-bit at 12 and 14. */
DSC_EXPORT int32_t DSC_API dsc_GetKernelInfo(int32_t handle, void* info);
/* The 16-bit state of the device's application. */
DSC_EXPORT int32_t DSC_API dsc_GetAPStatus(int32_t handle, int32_t* status);
/* The device's 16-bit environment mode. */
DSC_EXPORT int32_t DSC_API dsc_GetEnvironmentMode(int32_t handle, int32_t* mode);
/* The device's 16-bit console mode. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetConsole(int32_t handle, int32_t* value);
/* The device's clock as eight 16-bit fields, as the device counts: the year from 1900 first,
 * then the month from 0. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetTime(int32_t handle, uint16_t* time);
/* As dsc_GetTime with the calendar year and the month 1 to 12. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetWinTime(int32_t handle, uint16_t* time);
/* The time server into server (40 bytes), as dsc_GetName fills name. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetTimeServer(int32_t handle, char* server);
/* The time zone: its offset from UTC in seconds and the device's zone index. Both zeroed on
 * failure. */
DSC_EXPORT int32_t DSC_API dsc_GetTimeZone(int32_t handle, int32_t* offsetSeconds, int32_t* index);
/* The device's zone index alone. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_Get_TimeZone_Index(int32_t handle, int32_t* index);
/* The address of an interface. */
DSC_EXPORT int32_t DSC_API dsc_GetIP(int32_t handle, int32_t iface, uint32_t* address);
/* The network mask of an interface. */
DSC_EXPORT int32_t DSC_API dsc_GetNetmask(int32_t handle, int32_t iface, uint32_t* mask);
/* The gateway of an interface. */
DSC_EXPORT int32_t DSC_API dsc_GetGateway(int32_t handle, int32_t iface, uint32_t* address);
/* How an interface gets its address (the device's byte). */
DSC_EXPORT int32_t DSC_API dsc_GetIPConfig(int32_t handle, int32_t iface, int32_t* mode);
/* The location report of an interface into a 44-byte record: a text at 0 (up to its NUL, at most
 * 40 bytes), 16-bit values at 40 and 42. */
DSC_EXPORT int32_t DSC_API dsc_GetIPLocation(int32_t handle, int32_t iface, void* location);
/* Up to maximum (1 to 64) interfaces of 16 bytes each (16-bit, 16-bit, three 32-bit values) into
 * table, which holds maximum entries; *count gets the number copied. */
DSC_EXPORT int32_t DSC_API dsc_GetIfConfig(int32_t handle, int32_t maximum, int32_t* count,
                                           void* table);
/* The two name servers of an interface (0 is accepted here). Both zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetDNS(int32_t handle, int32_t iface, uint32_t* first,
                                      uint32_t* second);
/* SNMP into a 164-byte record: a byte at 0, texts of 40 bytes at 4, 44, 84 and 124 (bytes 1 to 3
 * are left as they were). Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetSNMP(int32_t handle, void* snmp);
/* Mail alerts into a 364-byte record: 40 bytes at 0, a 32-bit value at 40, five blocks of 64
 * bytes from 44. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetMailAlert(int32_t handle, void* alert);
/* I/O control per port into 8-byte entries: a 32-bit value at 0 and bytes at 4 and 5 (bytes 6
 * and 7 are left as they were); selector goes to the device as one byte. */
DSC_EXPORT int32_t DSC_API dsc_GetSerialIOCtl(int32_t handle, int32_t port, int32_t selector,
                                              void* table);
/* The FIFO setting per port, one byte each; selector goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_GetSerialFIFO(int32_t handle, int32_t port, int32_t selector,
                                             uint8_t* table);
/* The electrical interface per port, one byte each; selector goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_GetSerialInterface(int32_t handle, int32_t port, int32_t selector,
                                                  uint8_t* table);
/* The line status per port, one byte each. */
DSC_EXPORT int32_t DSC_API dsc_GetSerialLineStatus(int32_t handle, int32_t port, uint8_t* table);
/* The data counters per port, four 32-bit values (16 bytes) each. */
DSC_EXPORT int32_t DSC_API dsc_GetSerialDataCount(int32_t handle, int32_t port, void* table);
/* The name per port into 16-byte entries: up to its NUL, at most 16 bytes, NUL-padded. */
DSC_EXPORT int32_t DSC_API dsc_GetSerialPortName(int32_t handle, int32_t port, char* table);
/* The operation mode per port, the device's byte as a 32-bit value each. */
DSC_EXPORT int32_t DSC_API dsc_GetOpMode(int32_t handle, int32_t port, int32_t* table);
/* The data packing per port, 8 bytes each. */
DSC_EXPORT int32_t DSC_API dsc_GetDataPacking(int32_t handle, int32_t port, void* table);
/* The inactivity time per port, 16 bits each. */
DSC_EXPORT int32_t DSC_API dsc_GetInactivityTime(int32_t handle, int32_t port, uint16_t* table);
/* The TCP keep-alive time per port, 16 bits each. */
DSC_EXPORT int32_t DSC_API dsc_GetTCPAliveTime(int32_t handle, int32_t port, uint16_t* table);
/* The driver mode per port, one byte each. */
DSC_EXPORT int32_t DSC_API dsc_GetDriverMode(int32_t handle, int32_t port, uint8_t* table);
/* The TCP server mode per port, 8 bytes each. */
DSC_EXPORT int32_t DSC_API dsc_GetTCPServerMode(int32_t handle, int32_t port, void* table);
/* The TCP client mode of one port (1 to 16) into a 172-byte record. */
DSC_EXPORT int32_t DSC_API dsc_GetTCPClientMode(int32_t handle, int32_t port, void* mode);
/* The UDP mode per port, 52 bytes each. */
DSC_EXPORT int32_t DSC_API dsc_GetUDPMode(int32_t handle, int32_t port, void* table);
/* The IP filter: *enabled gets the device's enable byte; selector 0 (0 to 255) fills table with
 * every entry the device counts, at most 16 of 12 bytes (the table must hold 16), any other
 * selector the one entry it names. */
DSC_EXPORT int32_t DSC_API dsc_GetIPFilter(int32_t handle, int32_t selector, int32_t* enabled,
                                           void* table);
/* The alerts: three 16-bit values. Zeroed on failure. */
DSC_EXPORT int32_t DSC_API dsc_GetAlert(int32_t handle, uint16_t* alert);
/* The alerts per port, 32 bits each. */
DSC_EXPORT int32_t DSC_API dsc_GetPortAlert(int32_t handle, int32_t port, uint32_t* table);
/* The PPP status per port, 12 bytes each. */
DSC_EXPORT int32_t DSC_API dsc_GetPPPStatus(int32_t handle, int32_t port, void* table);
/* The PPP statistics per port, 16 bytes each. */
DSC_EXPORT int32_t DSC_API dsc_GetPPPStatistic(int32_t handle, int32_t port, void* table);
/* The routes, at most 32 of 20 bytes (five 32-bit values) into table, which holds 32;
 * *count gets the number copied. */
DSC_EXPORT int32_t DSC_API dsc_GetRouting(int32_t handle, int32_t* count, void* table);
/* The mode of count digital channels from channel first on (first >= 0, count >= 0, first +
 * count at most 4): values[k] (count of them) gets channel first + k's bit of the device's
 * channel byte, in place (1 << (first + k)) or 0. */
DSC_EXPORT int32_t DSC_API dsc_GetDIOMode(int32_t handle, int32_t first, int32_t count,
                                          int32_t* values);
/* The state of digital channels, as dsc_GetDIOMode. */
DSC_EXPORT int32_t DSC_API dsc_GetDIOState(int32_t handle, int32_t first, int32_t count,
                                           int32_t* values);
/* *count: the number of digital channels, without any exchange: 4 when the high byte of the
 * handle's ModelId read as a 16-bit value in the host's order (ModelId[1] here) is 0x41, else 0.
 * Returns DSC_OK or DSC_ERR_BAD_ARGUMENT. */
DSC_EXPORT int32_t DSC_API dsc_GetMaxDIO(int32_t handle, int32_t* count);

/* ---- Changes of device settings (session channel) ---- */

/*
 * Each change is one frame over the handle's logged-in session (dsc_Login) and waits for the
 * device's bare reply. Every one of them returns
 *   DSC_OK;
 *   DSC_ERR_BAD_ARGUMENT before any traffic: a bad handle, a NULL pointer, or an argument outside
 *   the range given with the export (the handle and pointers are checked first, then the login,
 *   then the other arguments); also the device's status 0xFB;
 *   DSC_ERR_NOT_LOGGED_IN before any traffic when the handle is not logged in;
 *   a transport or device status code otherwise.
 * port: a serial port of the device, 0 to 16 (0 names every port). iface: a network interface
 * of the device, 0 to 64, or 255. Addresses are IPv4 in network byte order. Texts are
 * NUL-terminated; records are the caller's bytes, of the size given, and are only read.
 * Secrets (passwords, keys) travel masked by MD5 of the login password and a millisecond tick.
 */

/* Starts (value non-zero) or stops the device's user application; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_RunOrStopUserAp(int32_t handle, int32_t value);
/* Sets the device's private key: at most 14 characters. */
DSC_EXPORT int32_t DSC_API dsc_SetPrivateKey(int32_t handle, const char* key);
/* Removes the device's user application. */
DSC_EXPORT int32_t DSC_API dsc_ClearUserAP(int32_t handle);
/* Sets the device's SDK flag; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetSDKDevFlag(int32_t handle, int32_t value);
/* Sets the device's name: at most 39 characters. */
DSC_EXPORT int32_t DSC_API dsc_SetName(int32_t handle, const char* name);
/* Sets the device's login password: at most 15 characters. The handle stays logged in with the
 * password it logged in with. */
DSC_EXPORT int32_t DSC_API dsc_SetPassword(int32_t handle, const char* password);
/* Switches the device's watchdog; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetWatchdog(int32_t handle, int32_t value);
/* Sets the device's debug mode; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetDebug(int32_t handle, int32_t value);
/* Puts the device's settings back to the factory's. */
DSC_EXPORT int32_t DSC_API dsc_SetToFactoryDefault(int32_t handle);
/* Sets the device's console mode; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetConsole(int32_t handle, int32_t value);
/* Sets the device's clock from a 16-byte record of eight 16-bit fields (low byte first): year
 * counted from 1900, month counted from 0, then the device's other six fields, sent as given. */
DSC_EXPORT int32_t DSC_API dsc_SetTime(int32_t handle, const void* time);
/* As dsc_SetTime with a calendar year and month 1 to 12: a year before 1901 goes as 0, month 0
 * as 0. The record is converted in place before it is sent (year - 1900, month - 1), also when
 * the exchange then fails: call again with calendar values, not with the record as it comes back.
 */
DSC_EXPORT int32_t DSC_API dsc_SetWinTime(int32_t handle, void* time);
/* Sets the time server's name or address as text: at most 39 characters. */
DSC_EXPORT int32_t DSC_API dsc_SetTimeServer(int32_t handle, const char* server);
/* Sets the time zone: its offset from UTC in seconds and the device's zone index. */
DSC_EXPORT int32_t DSC_API dsc_SetTimeZone(int32_t handle, int32_t offsetSeconds, int32_t index);
/* Sets the time zone by index 0 to 69 alone, the offset taken from the library's zone table. */
DSC_EXPORT int32_t DSC_API dsc_Set_TimeZone_Index(int32_t handle, int32_t index);
/* Sets the address of an interface: its last octet must be 1 to 254. */
DSC_EXPORT int32_t DSC_API dsc_SetIP(int32_t handle, int32_t iface, uint32_t address);
/* Sets the network mask of an interface. */
DSC_EXPORT int32_t DSC_API dsc_SetNetmask(int32_t handle, int32_t iface, uint32_t mask);
/* Sets the gateway of an interface. */
DSC_EXPORT int32_t DSC_API dsc_SetGateway(int32_t handle, int32_t iface, uint32_t address);
/* Sets how an interface gets its address; mode goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetIPConfig(int32_t handle, int32_t iface, int32_t mode);
/* Sets the location report of an interface from a 44-byte record: a text of at most 39
 * characters in 40 bytes, then two 16-bit values. */
DSC_EXPORT int32_t DSC_API dsc_SetIPLocation(int32_t handle, int32_t iface, const void* record);
/* Sets the two name servers of an interface; iface 0 is refused here (1 to 64 or 255). */
DSC_EXPORT int32_t DSC_API dsc_SetDNS(int32_t handle, int32_t iface, uint32_t first,
                                      uint32_t second);
/* Sets SNMP from a 164-byte record: a byte at 0, texts of 40 bytes at 4, 44, 84 and 124 (each
 * cut to 39 characters). */
DSC_EXPORT int32_t DSC_API dsc_SetSNMP(int32_t handle, const void* record);
/* Sets mail alerts from a 364-byte record: a text of 40 bytes (cut to 39 characters), a 32-bit
 * value at 40, five blocks of 64 bytes from 44. */
DSC_EXPORT int32_t DSC_API dsc_SetMailAlert(int32_t handle, const void* record);
/* Sets a port's I/O control: the low byte of each of the three values. */
DSC_EXPORT int32_t DSC_API dsc_SetSerialIOCtl(int32_t handle, int32_t port, int32_t first,
                                              int32_t second, int32_t third);
/* Sets a port's FIFO; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetSerialFIFO(int32_t handle, int32_t port, int32_t value);
/* Sets a port's electrical interface; value goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetSerialInterface(int32_t handle, int32_t port, int32_t value);
/* Sets a port's name: at most 15 characters. */
DSC_EXPORT int32_t DSC_API dsc_SetSerialPortName(int32_t handle, int32_t port, const char* name);
/* Sets a port's operation mode; mode goes as one byte. */
DSC_EXPORT int32_t DSC_API dsc_SetOPMode(int32_t handle, int32_t port, int32_t mode);
/* Sets a port's data packing from an 8-byte record: bytes 0 to 2 and the 32-bit value at 4. */
DSC_EXPORT int32_t DSC_API dsc_SetDataPacking(int32_t handle, int32_t port, const void* record);
/* Sets a port's inactivity time; the low 16 bits of time are sent. */
DSC_EXPORT int32_t DSC_API dsc_SetInactivityTime(int32_t handle, int32_t port, int32_t time);
/* Sets a port's TCP keep-alive time; the low 16 bits of time are sent. */
DSC_EXPORT int32_t DSC_API dsc_SetTCPAlive(int32_t handle, int32_t port, int32_t time);
/* Sets a port's driver mode to the byte *mode. */
DSC_EXPORT int32_t DSC_API dsc_SetDriverMode(int32_t handle, int32_t port, const uint8_t* mode);
/* Sets a port's TCP server mode from a 5-byte record: two 16-bit values and a byte. */
DSC_EXPORT int32_t DSC_API dsc_SetTCPSvrMode(int32_t handle, int32_t port, const void* record);
/* Sets a port's TCP client mode from a 169-byte record: four texts of 40 bytes (each cut to 39
 * characters), four 16-bit values at 160, a byte at 168. */
DSC_EXPORT int32_t DSC_API dsc_SetTCPCliMode(int32_t handle, int32_t port, const void* record);
/* Sets a port's UDP mode from a 50-byte record: 48 bytes and a 16-bit value at 48. */
DSC_EXPORT int32_t DSC_API dsc_SetUDPMode(int32_t handle, int32_t port, const void* record);
/* Sets the IP filter from a table of 16 entries of 12 bytes, one frame per entry, then the enable
 * byte in a seventeenth frame. The first failure ends the sequence; entries sent before it stay
 * set on the device. */
DSC_EXPORT int32_t DSC_API dsc_SetIPFilter(int32_t handle, int32_t enable, const void* table);
/* Sets the alerts from three 16-bit values. */
DSC_EXPORT int32_t DSC_API dsc_SetAlert(int32_t handle, const uint16_t* values);
/* Sets a port's alerts from 3 bytes. */
DSC_EXPORT int32_t DSC_API dsc_SetPortAlert(int32_t handle, int32_t port, const void* value);
/* Sets the mail account and its password: at most 15 characters each. */
DSC_EXPORT int32_t DSC_API dsc_SetMailAcount(int32_t handle, const char* account,
                                             const char* password);
/* Reads the mail account and its password into the caller's areas of at least 16 bytes each:
 * at most 15 characters and a NUL. The areas are left as they were on failure. */
DSC_EXPORT int32_t DSC_API dsc_RetriveMailAcount(int32_t handle, char* account, char* password);
/* Sets the mode of count digital channels from channel first on: first >= 0, count >= 0 and
 * first + count at most 4. values[k] (count of them) is for channel first + k: non-zero sets it. */
DSC_EXPORT int32_t DSC_API dsc_SetDIOMode(int32_t handle, int32_t first, int32_t count,
                                          const int32_t* values);
/* Sets the state of digital channels, as dsc_SetDIOMode. */
DSC_EXPORT int32_t DSC_API dsc_SetDIOState(int32_t handle, int32_t first, int32_t count,
                                           const int32_t* values);
/* Sets a port's PPP from a 168-byte record: bytes 0 to 3, a 20-byte text at 4, the password at
 * 24 (20 bytes, cut to 19 characters), four 32-bit values at 44, bytes at 60 and 61, two 52-byte
 * blocks at 64 and 116. */
DSC_EXPORT int32_t DSC_API dsc_SetPPPConfig(int32_t handle, int32_t port, const void* record);
/* Reads a port's PPP into a 168-byte record, as dsc_SetPPPConfig lays it out (bytes 62 and 63
 * zero). Port 0 reads every port the device counts, at most 16, port p into the record at
 * (p - 1) x 168: the area must hold 16 records. On failure the records already read stay. */
DSC_EXPORT int32_t DSC_API dsc_GetPPPConfig(int32_t handle, int32_t port, void* record);
/* Sets the PPP authentication table: count (0 to 16) entries of a 640-byte table of 16 names of
 * 20 bytes followed by 16 passwords of 20 bytes (each cut to 19 characters). */
DSC_EXPORT int32_t DSC_API dsc_SetPPPAuthTable(int32_t handle, int32_t count, const void* table);
/* Reads the PPP authentication table into a 640-byte table laid out as for dsc_SetPPPAuthTable
 * and the number of entries into *count: at most 16 entries are copied, and *count says how many.
 * *count and the table are zeroed first, so they are zero after a failure. */
DSC_EXPORT int32_t DSC_API dsc_GetPPPAuthTable(int32_t handle, int32_t* count, void* table);

/* ---- Upgrades, configuration streams, banks and log (session channel) ---- */

/*
 * All of these need a logged-in handle: a bad handle gives DSC_ERR_BAD_ARGUMENT, a handle that is
 * not logged in DSC_ERR_NOT_LOGGED_IN, and bad arguments DSC_ERR_BAD_ARGUMENT, all before any
 * traffic. They occupy the handle's session until they return.
 *
 * Upgrades stream a file in blocks of 256 bytes after announcing its length, then wait up to the
 * handle's upgrade timeout + 2000 ms for the device to store it. The progress procedure gets
 * DSC_PROGRESS_SESSION + command with value1 DSC_UPGRADE_PHASE_SENDING and the share sent in
 * percent (0, 10, ... 100) before every block, then value1 DSC_UPGRADE_PHASE_WAITING and the
 * share of the upgrade timeout that has passed (in tens, at most 100) about every 500 ms. Returning
 * 0 stops the upgrade at once (DSC_ERR_STOPPED); the device then holds only part of the data.
 * Results: DSC_OK, DSC_ERR_BAD_ARGUMENT (also no path), DSC_ERR_NOT_LOGGED_IN, DSC_ERR_FILE_OPEN
 * (the file cannot be opened or read, or is not a regular file), a transport code or a device
 * status code.
 */
#define DSC_UPGRADE_PHASE_SENDING 20
#define DSC_UPGRADE_PHASE_WAITING 40

/* Loads a firmware kernel (command 5). */
DSC_EXPORT int32_t DSC_API dsc_Upgrade(int32_t handle, const char* path);
/* The same as dsc_Upgrade. */
DSC_EXPORT int32_t DSC_API dsc_UpgradeKernel(int32_t handle, const char* path);
/* Loads a file (command 6). */
DSC_EXPORT int32_t DSC_API dsc_UpgradeFile(int32_t handle, const char* path);
/* Loads an application (command 8). */
DSC_EXPORT int32_t DSC_API dsc_UpgradeAP(int32_t handle, const char* path);

/* Loads the two parts of a combined image: "*FRM" at 0, then at 64 and 80 one 16-byte descriptor
 * per part (part type 1 kernel, 2 file, 3 application in the low 16 bits of a 32-bit value, file
 * offset, length; little-endian). Each part gets the share of the upgrade timeout that its length
 * has in the whole; the handle's upgrade timeout is back to its value afterwards. Part 2 is not
 * sent when part 1 fails. DSC_ERR_DEVICE_FAILED, before anything is sent, when the file does not
 * start with "*FRM", its header is short, a part type is not 1 to 3, or a part runs past the end
 * of the file. Other results as for dsc_Upgrade. */
DSC_EXPORT int32_t DSC_API dsc_UpgradeAPKernel(int32_t handle, const char* path);

/* As dsc_UpgradeAPKernel, judged against the device's 48-byte file-system information (as
 * dsc_GetFsInfo reads it; NULL when unknown). When it names a file system other than the stock
 * one, the image's part 1 must carry the same name (else DSC_ERR_DEVICE_FAILED, nothing sent);
 * when its three values also match part 1's, the device already holds part 1 and only part 2 is
 * sent. */
DSC_EXPORT int32_t DSC_API dsc_Upgrade_WebKernel(int32_t handle, const char* path,
                                                 const uint8_t* fsinfo);

/* Command 24: address1, value1, value2, address2 (addresses in network order, last octet 1 to
 * 254) and type (1 or 2); else DSC_ERR_BAD_ARGUMENT. Results: DSC_OK or a transport or device
 * status code. */
DSC_EXPORT int32_t DSC_API dsc_SetChangeFirmware(int32_t handle, uint32_t address1, int32_t value1,
                                                 int32_t value2, uint32_t address2, int32_t type);

/*
 * Configuration streams send length bytes of data (not NULL, length not 0) in blocks of 256 and
 * wait up to the handle's upgrade timeout for the device to store them; progress as for the
 * upgrades with exact percentages. Results: DSC_OK, a transport code or a device status code.
 */
/* Erases the device's configuration and writes the data (command 11). */
DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfig(int32_t handle, const uint8_t* data, int32_t length);
/* Writes the data without erasing first (command 30). */
DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfig_NoErase(int32_t handle, const uint8_t* data,
                                                       int32_t length);

/*
 * Receive streams: the device announces its total size; buffer (not NULL, length not 0) takes the
 * first bytes up to length, the rest is received and dropped so that the session stays usable.
 * Progress: DSC_PROGRESS_SESSION + command, DSC_UPGRADE_PHASE_SENDING and the share received.
 * Results: DSC_OK, a transport code or a device status code.
 */
/* Reads the device's whole configuration (command 12). */
DSC_EXPORT int32_t DSC_API dsc_RecvAPConfig(int32_t handle, uint8_t* buffer, int32_t length);
/* Reads the device's log (command 13). *size (may be NULL) gets the size the device announced,
 * also when it is more than length; 0 when the device announced nothing. */
DSC_EXPORT int32_t DSC_API dsc_RecvLog(int32_t handle, uint8_t* buffer, int32_t length,
                                       uint32_t* size);
/* Clears the device's log (command 84). Results: DSC_OK, a transport or device status code. */
DSC_EXPORT int32_t DSC_API dsc_ClearLog(int32_t handle);

/*
 * Banks: numbered configuration blocks of at most DSC_BANK_CAPACITY bytes. Erasing is a plain
 * change with the usual results; the four transfers return their own codes instead:
 * DSC_BANK_OK, DSC_BANK_UNUSABLE_REPLY (a reply of the wrong form or status, or more data
 * announced than the caller's area holds: nothing is copied then), DSC_BANK_TIMEOUT,
 * DSC_BANK_NETWORK, DSC_BANK_STOPPED; and DSC_ERR_BAD_ARGUMENT and DSC_ERR_NOT_LOGGED_IN as
 * above. While waiting, the progress procedure gets DSC_PROGRESS_BANK (0, 0) after each empty
 * wait for the device's answer; returning 0 stops the transfer.
 */
#define DSC_BANK_CAPACITY 32768
#define DSC_BANK_RECORD_SIZE (4 + DSC_BANK_CAPACITY)
#define DSC_PROGRESS_BANK 0x80000015u
#define DSC_BANK_OK 1
#define DSC_BANK_UNUSABLE_REPLY 0
#define DSC_BANK_TIMEOUT (-11)
#define DSC_BANK_NETWORK (-12)
#define DSC_BANK_STOPPED (-13)

/* Erases a bank (command 29, the bank as one byte). */
DSC_EXPORT int32_t DSC_API dsc_Erase_APConfig_Bank(int32_t handle, int32_t bank);
/* Writes length (1 to 32768) bytes of data (not NULL); value goes to the device as it is. */
DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfig_Bank(int32_t handle, int32_t length, int32_t value,
                                                    const uint8_t* data);
/* Writes length (0 to 32768) bytes of data (not NULL) into a bank. */
DSC_EXPORT int32_t DSC_API dsc_UpgradeAPConfigBank(int32_t handle, int32_t bank,
                                                   const uint8_t* data, int32_t length);
/* Reads into record (DSC_BANK_RECORD_SIZE bytes, not NULL): the size received (32-bit) followed
 * by the data. The record is zero-filled first, so it shows size 0 and no data on every failure
 * before the data. value1 to value3 go to the device as they are. */
DSC_EXPORT int32_t DSC_API dsc_RecvAPConfig_Bank(int32_t handle, int32_t value1, int32_t value2,
                                                 int32_t value3, uint8_t* record);
/* Reads at most length bytes of a bank from offset into buffer (not NULL); offset and length
 * not negative, offset + length at most 32768. */
DSC_EXPORT int32_t DSC_API dsc_RecvAPConfigBank(int32_t handle, int32_t bank, int32_t offset,
                                                uint8_t* buffer, int32_t length);

/* ---- IP location: listening for the announcements of device servers ---- */

#pragma pack(push, 1)
/* What announcements told, as dsc_IPLocationPoll fills it (64 bytes). Each field comes from the
 * announcement's record of the type named and keeps its value while no such record arrives. The
 * values are copied as they arrived, without byte-order conversion; their meaning lies with the
 * device server. A value shorter than its field is padded with zeros, a longer one is cut. */
typedef struct DSC_IPLOCATION {
  char Text[40];       /* type 1; no terminating NUL when the text fills all 40 bytes */
  uint32_t Type9;      /* type 9 */
  uint16_t Type2;      /* type 2 */
  uint32_t Type3First; /* type 3: its first 4 bytes */
  uint16_t Type3Next;  /* type 3: the 2 bytes after them */
  uint32_t Type4;      /* type 4 */
  uint32_t Type5;      /* type 5 */
  uint16_t Type6;      /* type 6 */
  uint8_t Reserved[2]; /* never written */
} DSC_IPLOCATION;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DSC_IPLOCATION) == 64, "DSC_IPLOCATION crosses the interface");
#else
_Static_assert(sizeof(DSC_IPLOCATION) == 64, "DSC_IPLOCATION crosses the interface");
#endif

/* Opens a datagram socket on localAddress (IPv4, network order; 0 for every local address) and
 * port (host order, 0 to 65535) for announcements, and stores it in *socket (-1 on failure).
 * No handle or login is involved; the socket is the caller's until dsc_IPLocationEnd. Returns
 * DSC_OK, DSC_ERR_BAD_ARGUMENT (socket NULL or port out of range) or DSC_ERR_NETWORK (the socket
 * could not be opened or bound). */
DSC_EXPORT int32_t DSC_API dsc_IPLocationStart(int32_t* socket, uint32_t localAddress,
                                               int32_t port);

/* Takes one waiting announcement (at most 128 bytes are read) and decodes its records into
 * *location; records of other types are skipped, a record that runs past the datagram is cut.
 * Never waits. Returns DSC_OK, DSC_ERR_BAD_ARGUMENT (location NULL or a negative socket),
 * DSC_ERR_NETWORK (socket error) or DSC_ERR_FAILED (no datagram waiting, an empty one, or one
 * without the magic "KELV"; *location is then untouched). */
DSC_EXPORT int32_t DSC_API dsc_IPLocationPoll(int32_t socket, DSC_IPLOCATION* location);

/* Closes a socket of dsc_IPLocationStart. Returns DSC_OK. */
DSC_EXPORT int32_t DSC_API dsc_IPLocationEnd(int32_t socket);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SDK_H */
