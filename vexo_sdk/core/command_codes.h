/*
 * Request command numbers for the datagram and session channels of a device server. The groups
 * below are not in numeric order: the session codes 9, 10, 14 and 15 fall between the upgrade
 * codes. So a new code has to be checked against every group of its channel for a duplicate.
 */
#pragma once

#include <cstdint>

namespace vexo {

// Byte 0 of a request. The two channels number their commands independently: the same value
// means different things on each.

// Datagram channel (port 4800).
constexpr uint8_t kUdpSearch = 1;  // search and identify
// Value 2 is kSessionRestart on the session channel, so the socket a byte goes out on decides what
// it means.
constexpr uint8_t kUdpLocate = 2;
// Reads of settings; a change of the same setting has the same number on the session channel.
constexpr uint8_t kUdpName = 16;
// Has no session counterpart: session 17 is kSessionPassword.
constexpr uint8_t kUdpFsInfo = 17;
constexpr uint8_t kUdpWatchdog = 18;
constexpr uint8_t kUdpDebug = 19;
// Session 20 is kSessionBankSend, not a netstat change.
constexpr uint8_t kUdpNetstat = 20;
constexpr uint8_t kUdpApInfo = 21;
constexpr uint8_t kUdpKernelInfo = 22;
// Session 23 is kSessionFactoryDefault.
constexpr uint8_t kUdpApStatus = 23;
// Session 24 is kSessionChangeFirmware.
constexpr uint8_t kUdpEnvironmentMode = 24;
constexpr uint8_t kUdpConsole = 25;
constexpr uint8_t kUdpTime = 26;
constexpr uint8_t kUdpTimeServer = 27;
constexpr uint8_t kUdpTimeZone = 28;
// Session 29 is kSessionEraseBank.
constexpr uint8_t kUdpNetstatPaged = 29;
constexpr uint8_t kUdpIp = 33;
constexpr uint8_t kUdpNetmask = 34;
constexpr uint8_t kUdpGateway = 35;
constexpr uint8_t kUdpIpConfig = 36;
constexpr uint8_t kUdpIpLocation = 37;
// Only the datagram channel has 38; no session code uses it.
constexpr uint8_t kUdpIfConfig = 38;
constexpr uint8_t kUdpDns = 39;
constexpr uint8_t kUdpSnmp = 40;
constexpr uint8_t kUdpMailAlert = 41;
constexpr uint8_t kUdpSerialIoCtl = 49;
constexpr uint8_t kUdpSerialFifo = 50;
constexpr uint8_t kUdpSerialInterface = 52;
// 53 and 54 are reads only; the session list has no code of these numbers.
constexpr uint8_t kUdpSerialLineStatus = 53;
constexpr uint8_t kUdpSerialDataCount = 54;
constexpr uint8_t kUdpSerialPortName = 55;
constexpr uint8_t kUdpOpMode = 65;
constexpr uint8_t kUdpDataPacking = 66;
constexpr uint8_t kUdpInactivityTime = 68;
constexpr uint8_t kUdpTcpAliveTime = 69;
constexpr uint8_t kUdpDriverMode = 70;
constexpr uint8_t kUdpTcpServerMode = 71;
constexpr uint8_t kUdpTcpClientMode = 72;
constexpr uint8_t kUdpUdpMode = 73;
constexpr uint8_t kUdpIpFilter = 81;
constexpr uint8_t kUdpAlert = 82;
constexpr uint8_t kUdpPortAlert = 83;
constexpr uint8_t kUdpDioMode = 98;
constexpr uint8_t kUdpDioState = 99;
// 113 to 115 are reused on the session channel for PPP configuration and authentication table set
// and get, so these reads are not paired with changes of the same number.
constexpr uint8_t kUdpPppStatus = 113;
constexpr uint8_t kUdpPppStatistic = 114;
constexpr uint8_t kUdpRouting = 115;

// Session channel (port 4900).
constexpr uint8_t kSessionChallenge = 0;
constexpr uint8_t kSessionAuthenticate = 1;
constexpr uint8_t kSessionRestart = 2;
// Sent by no export; a device still answers it with status 0 on success.
constexpr uint8_t kSessionUnexported = 4;
constexpr uint8_t kSessionUpgradeKernel = 5;
constexpr uint8_t kSessionUpgradeFile = 6;
constexpr uint8_t kSessionUpgradeApplication = 8;
constexpr uint8_t kSessionSendConfiguration = 11;
constexpr uint8_t kSessionReceiveConfiguration = 12;
constexpr uint8_t kSessionReceiveLog = 13;
constexpr uint8_t kSessionName = 16;

// Upgrades, configuration streams, banks and log.
constexpr uint8_t kSessionBankSend = 20;
// Shares 21 with kUdpApInfo, with an unrelated meaning.
constexpr uint8_t kSessionBankReceive = 21;
constexpr uint8_t kSessionChangeFirmware = 24;
constexpr uint8_t kSessionEraseBank = 29;
// Both 11 and 30 send a configuration.
constexpr uint8_t kSessionSendConfigurationNoErase = 30;
constexpr uint8_t kSessionClearLog = 84;

// Session changes of settings, and the reads that only the session channel serves.
constexpr uint8_t kSessionRunOrStopUserAp = 9;
// 9, 10, 14 and 15 belong to this group, although they are numbered among the upgrade codes.
constexpr uint8_t kSessionPrivateKey = 10;
constexpr uint8_t kSessionClearUserAp = 14;
constexpr uint8_t kSessionSdkDevFlag = 15;
// Shares 17 with kUdpFsInfo, although the two are unrelated.
constexpr uint8_t kSessionPassword = 17;
constexpr uint8_t kSessionWatchdog = 18;
constexpr uint8_t kSessionDebug = 19;
constexpr uint8_t kSessionFactoryDefault = 23;
constexpr uint8_t kSessionConsole = 25;
constexpr uint8_t kSessionTime = 26;
constexpr uint8_t kSessionTimeServer = 27;
constexpr uint8_t kSessionTimeZone = 28;
constexpr uint8_t kSessionIp = 33;
constexpr uint8_t kSessionNetmask = 34;
constexpr uint8_t kSessionGateway = 35;
constexpr uint8_t kSessionIpConfig = 36;
constexpr uint8_t kSessionIpLocation = 37;
constexpr uint8_t kSessionDns = 39;
constexpr uint8_t kSessionSnmp = 40;
constexpr uint8_t kSessionMailAlert = 41;
constexpr uint8_t kSessionSerialIoCtl = 49;
constexpr uint8_t kSessionSerialFifo = 50;
constexpr uint8_t kSessionSerialInterface = 52;
constexpr uint8_t kSessionSerialPortName = 55;
constexpr uint8_t kSessionOpMode = 65;
constexpr uint8_t kSessionDataPacking = 66;
constexpr uint8_t kSessionInactivityTime = 68;
constexpr uint8_t kSessionTcpAliveTime = 69;
constexpr uint8_t kSessionDriverMode = 70;
constexpr uint8_t kSessionTcpServerMode = 71;
constexpr uint8_t kSessionTcpClientMode = 72;
constexpr uint8_t kSessionUdpMode = 73;
constexpr uint8_t kSessionIpFilter = 81;
constexpr uint8_t kSessionAlert = 82;
constexpr uint8_t kSessionPortAlert = 83;
// A change and a read of the mail account take two numbers, 96 and 97, instead of sharing one.
constexpr uint8_t kSessionSetMailAccount = 96;
constexpr uint8_t kSessionGetMailAccount = 97;
constexpr uint8_t kSessionDioMode = 98;
constexpr uint8_t kSessionDioState = 99;
// PPP uses separate set and get numbers, 113 and 114, and these collide with the datagram reads
// 113 and 114.
constexpr uint8_t kSessionSetPppConfig = 113;
constexpr uint8_t kSessionGetPppConfig = 114;
constexpr uint8_t kSessionSetPppAuthTable = 115;
constexpr uint8_t kSessionGetPppAuthTable = 116;

}  // namespace vexo
