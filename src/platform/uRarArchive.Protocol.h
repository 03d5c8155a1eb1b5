#pragma once

#include <cstdint>

// What the archive helper (kavrin-archive-helper) and the program that starts
// it agree on.  The helper is built without Qt, so this header is plain C++.
//
// The helper gets the volumes' paths as its arguments and the socket as
// descriptor HelperSocket.  Its messages: one type byte, a 32-bit length in
// this machine's order, then that many bytes.  After each header it waits
// for one answer byte.
namespace RarHelperProtocol {

inline constexpr char ProgramName[] = "kavrin-archive-helper";
inline constexpr int HelperSocket = 3;

// Room for new mappings the helper has beyond its size at start: what
// libarchive may allocate for one archive.
inline constexpr std::uint64_t AddressSpaceHeadroom = 384ULL * 1024 * 1024;

inline constexpr char MsgHeader = 'H';
inline constexpr char MsgData = 'D';
inline constexpr char MsgEntryEnd = 'E';
inline constexpr char MsgDataError = 'F';
inline constexpr char MsgArchiveEnd = 'X';
inline constexpr char MsgOpenFailed = 'O';
// The length of a header whose name libarchive could not read.
inline constexpr std::uint32_t NoName = 0xFFFFFFFFu;

inline constexpr char AnswerRead = 'R';
inline constexpr char AnswerSkip = 'S';

// The most the helper unpacks per data message.
inline constexpr std::uint32_t ChunkSize = 64 * 1024;

} // namespace RarHelperProtocol
