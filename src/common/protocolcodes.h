#pragma once
#include <QtGlobal>

// The message codes of the client record protocol, defined once for every
// layer: the client link reads and writes the records, billing and the
// cashier operations name the commands they send, ltclient-sim speaks the
// other side.

// Codes the client agent sends.
namespace ClientCode {
inline constexpr quint16 Hello = 16;
inline constexpr quint16 ProcessLine = 32;
inline constexpr quint16 Login = 49;
inline constexpr quint16 ChangePassword = 56;
inline constexpr quint16 CallStaff = 71;
inline constexpr quint16 Checkout = 123;
inline constexpr quint16 AdminLeft = 130;
inline constexpr quint16 SessionData = 132;
inline constexpr quint16 Overnight = 139;
inline constexpr quint16 Settings = 188;
inline constexpr quint16 AwayPassword = 190;
inline constexpr quint16 WarningAck = 202;
} // namespace ClientCode

// Codes the server sends.
namespace ServerCode {
inline constexpr quint16 NoSession = 11;
inline constexpr quint16 Restart = 12;
inline constexpr quint16 Shutdown = 13;
inline constexpr quint16 ForcedRestart = 14;
inline constexpr quint16 EndProcess = 44;
inline constexpr quint16 ResendProcessList = 45;
inline constexpr quint16 ForbidProcess = 46;
inline constexpr quint16 SendRunList = 47;
inline constexpr quint16 LoginReceived = 49;
inline constexpr quint16 LoginAccepted = 51;
inline constexpr quint16 LoginRefused = 53;
inline constexpr quint16 PasswordResult = 57;
inline constexpr quint16 PasswordRefused = 58;
inline constexpr quint16 SessionChanged = 123;
inline constexpr quint16 SessionStart = 126;
inline constexpr quint16 OvernightAnswer = 128;
inline constexpr quint16 ScreenCapture = 131;
inline constexpr quint16 SessionData = 132;
inline constexpr quint16 UnlockAll = 147;
inline constexpr quint16 Settings = 188;
inline constexpr quint16 Message = 299;
inline constexpr quint16 LowBalanceWarning = 300;
inline constexpr quint16 Upgrade = 500;
} // namespace ServerCode

// Text colour of every message-type record (a Windows colour value).
// The low-balance warning (code 300) uses the same colour.
inline constexpr qint32 kMessageColour = 0xFF0000;

