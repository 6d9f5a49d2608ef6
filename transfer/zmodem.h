// The ZMODEM sender: its record, the wire layer and the state machine.
//
// Wire layer: PutEscaped (the escaping rules, LastFrameSent), hex and binary
// headers from OutHeader, data subpackets built into EncodedBlock ahead of
// sending (BuildSubpacket) and sent in one piece (PutSubpacket), the
// receiver's headers picked out of the input by PollHeader - a reader that
// keeps its whole state in the record, so a header may arrive over any
// number of calls - CAN counting, the "rz\r" start string and the cancel
// sequence.
//
// State machine: BeginZmodemSend, then StepZmodemSend over and over (it does
// a little work and never blocks; 2 = over, 1 = waiting for the receiver,
// 0 = can go on at once); RunZmodemSend does that loop. The outcome is
// LastPortError: 0 when at least one file was sent.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "comm/timers.h"
#include "transfer/transfer.h"

namespace transfer {

// Frame types.
inline constexpr std::uint8_t ZRQINIT = 0;
inline constexpr std::uint8_t ZRINIT = 1;
inline constexpr std::uint8_t ZACK = 3;
inline constexpr std::uint8_t ZFILE = 4;
inline constexpr std::uint8_t ZSKIP = 5;
inline constexpr std::uint8_t ZNAK = 6;
inline constexpr std::uint8_t ZABORT = 7;
inline constexpr std::uint8_t ZFIN = 8;
inline constexpr std::uint8_t ZRPOS = 9;
inline constexpr std::uint8_t ZDATA = 10;
inline constexpr std::uint8_t ZEOF = 11;
inline constexpr std::uint8_t ZCRC = 13;
inline constexpr std::uint8_t ZCHALLENGE = 14;
inline constexpr std::uint8_t ZCAN = 16;
inline constexpr std::uint8_t ZCOMMAND = 18;

// Special bytes.
inline constexpr std::uint8_t ZPAD = '*';
inline constexpr std::uint8_t ZDLE = 0x18;  // also CAN
inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;

// Subpacket ends.
inline constexpr std::uint8_t ZCRCE = 'h';
inline constexpr std::uint8_t ZCRCG = 'i';
inline constexpr std::uint8_t ZCRCQ = 'j';
inline constexpr std::uint8_t ZCRCW = 'k';

// Receiver capability bits (ZRINIT's ZF0, in InHeader[3]).
inline constexpr std::uint8_t CANFC32 = 0x20;
inline constexpr std::uint8_t ESCCTL = 0x40;

// Codes.
inline constexpr std::uint16_t ErrTimeout = 2923;
inline constexpr std::uint16_t ErrNoRoom = 2921;
inline constexpr std::uint16_t ErrCancelled = 9902;
inline constexpr std::uint16_t ErrBadHeader = 9915;
inline constexpr std::uint16_t ErrBadHeaderReported = 19915;
inline constexpr std::uint16_t ErrSkipped = 9930;
inline constexpr std::uint16_t ErrNoReceiver = 9934;
inline constexpr std::uint16_t ErrTxRingTooSmall = 19936;
inline constexpr std::uint16_t EndCrcE = 9925;
inline constexpr std::uint16_t EndCrcW = 9926;
inline constexpr std::uint16_t EndCrcQ = 9927;
inline constexpr std::uint16_t EndCrcG = 9928;

inline constexpr std::uint16_t RawBlockSize = 1024;
inline constexpr std::uint16_t EncodedBlockSize = 2048;
// A transmit ring must hold the longest subpacket and its end.
inline constexpr std::uint32_t SmallestTxRing = EncodedBlockSize + 30;

// States of the sender.
enum SendStates : std::uint8_t {
    ZsBegin,
    ZsHello,
    ZsNextFile,
    ZsFileHeader,
    ZsFileReply,
    ZsDataHeader,
    ZsLoadBlock,
    ZsSendBlock,
    ZsAwaitAck,
    ZsEof,
    ZsEofDrain,
    ZsEofReply,
    ZsFin,
    ZsFinReply,
    ZsFailed,
    ZsCleanUp,
    ZsDone,
};

struct ZmodemSender {
    TransferState* Proto = nullptr;
    bool Crc32On = true;
    bool PeerCrc32 = true;
    std::array<std::uint8_t, 32> AttentionText{};
    std::uint8_t FileOptionsByte = 5;
    std::uint16_t FinWaitTicks = 364;
    bool EscapeControls = false;
    std::uint8_t SendState = ZsBegin;
    std::uint8_t HeaderPhase = 0;
    comm::TickTimer ReplyClock;
    std::uint16_t EncodedLen = 0;
    bool FinalBlock = false;
    std::uint8_t Terminator = ZCRCG;
    bool HexNibblePending = false;
    std::uint8_t HexAccum = 0;
    bool ZdleSeen = false;
    bool SkipByte = false;
    std::uint8_t HexPos = 0;
    std::uint8_t BinPos = 0;
    bool FileBegun = false;
    std::uint8_t CancelRun = 0;
    std::uint16_t HeldError = 0;
    // 32 bits: a window of up to 65535 bytes plus a block must not wrap.
    std::uint32_t WindowBytes = 0;
    bool ClockArmed = false;
    bool Recovering = false;
    std::uint16_t CleanBlocks = 0;
    std::uint8_t* RawBlock = nullptr;  // 1024 bytes
    std::uint16_t RawLen = 0;
    std::uint8_t* EncodedBlock = nullptr;  // 2048 bytes
    std::array<std::uint8_t, 4> InHeader{};
    std::uint8_t InFrameType = 0;
    std::array<std::uint8_t, 4> OutHeader{};
    std::uint16_t PeerWindow = 0;
    std::uint8_t LastFrameSent = 0;
    // Timeouts and damaged headers in a row while waiting for a ZACK.
    std::uint16_t AckFailures = 0;
    // The cancel sequence went out in this transfer: the failure path must
    // not discard it while it still waits in the output buffer.
    bool CancelSent = false;
    // The offset the data is being resent from after the last reposition
    // (-1: none in this file), and repositions in a row since the receiver
    // last took new data.
    std::int32_t ResendFrom = -1;
    std::uint16_t RepositionRun = 0;
    // Until it runs out, a ZRPOS for ResendFrom again is the receiver still
    // complaining about what was under way before it saw the new start: as
    // long as that request took to come back after the data at the offset
    // first went out, and a little more.
    comm::TickTimer RepeatGuard;
    // When data left: the tick at which a ZDATA header or a subpacket began
    // at an offset, the latest last, as a ring (how long a request took to
    // come back is measured from it).
    struct SendMark {
        std::int32_t Offset;
        std::int32_t Tick;
    };
    static constexpr std::size_t SendMarks = 512;
    std::array<SendMark, SendMarks> SendLog{};
    std::size_t SendLogNext = 0, SendLogCount = 0;
};

// Repositions in a row, without the receiver taking new data, after which
// the send gives up.
inline constexpr std::uint16_t RepositionLimit = 10;

inline constexpr std::uint16_t RetryLimit = 20;
inline constexpr std::uint16_t LargestBlock = 1024;
inline constexpr std::uint16_t SmallestHalving = 256;

// Creation and release. On failure LastPortError is not 0 and z is empty.
void CreateZmodem(ZmodemSender*& z, TransferPort* port);
void DestroyZmodem(ZmodemSender*& z);

// Wire layer.
void PutEscaped(ZmodemSender& z, std::uint8_t ch);
void PutHexHeader(ZmodemSender& z, std::uint8_t type);
void PutBinaryHeader(ZmodemSender& z, std::uint8_t type);
void BuildSubpacket(ZmodemSender& z, std::span<const std::uint8_t> buf);
void PutSubpacket(ZmodemSender& z);
void PollHeader(ZmodemSender& z);
void TakeZrinit(ZmodemSender& z);
void PutAttention(ZmodemSender& z);
void StopTransfer(ZmodemSender& z);
void SendCancel(ZmodemSender& z);
bool PollAbort(ZmodemSender& z);

// The position in InHeader, low byte first.
std::int32_t HeaderPosition(const ZmodemSender& z);

// State machine.
void BeginZmodemSend(ZmodemSender& z);
int StepZmodemSend(ZmodemSender& z);
void RunZmodemSend(ZmodemSender& z);

}  // namespace transfer
