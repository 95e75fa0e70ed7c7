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

#if defined(_WIN32)
#define DSC_EXPORT __declspec(dllexport)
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

#ifdef __cplusplus
}
#endif

#endif /* VEXO_SDK_H */
