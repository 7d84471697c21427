// Builders of the DVD-Video virtual machine's navigation commands.

#include "conversion/dvd/ifo_commands.h"

#include <initializer_list>

namespace arv {

namespace {
// Truncates each value to a byte and writes them in order. Every caller passes exactly eight
// values, so all eight command bytes are filled.
void Put(TNavCommandBytes cmd, std::initializer_list<unsigned> bytes) {
    size_t i = 0;
    for (unsigned b : bytes)
        cmd[i++] = static_cast<uint8_t>(b);
}
// Hi and Lo split a 16-bit value into the high-first byte pairs that the command fields use.
unsigned Hi(unsigned v) {
    return (v >> 8) & 0xFF;
}
unsigned Lo(unsigned v) {
    return v & 0xFF;
}
// Keeps only the low three bits of cmp and moves them to bits 4-6 of the byte they join; for
// example, cmp 2 gives 0x20.
unsigned Cmp(uint8_t cmp) {
    return (cmp & 7u) << 4;
}
}  // namespace

void CmdSetGprm(TNavCommandBytes cmd, uint16_t value, uint8_t reg, uint8_t operation) {
    // The operation is added to 0x70 in byte 0, so operation 1 gives 0x71. The register goes in
    // byte 3 and the value in bytes 4-5.
    Put(cmd, {0x70u + operation, 0, 0, reg, Hi(value), Lo(value), 0, 0});
}

void CmdSetGprmFromRegister(TNavCommandBytes cmd, uint8_t source, uint8_t target,
                            uint8_t operation) {
    // Same shape with base 0x60; the source register takes byte 5 where the immediate value would
    // be.
    Put(cmd, {0x60u + operation, 0, 0, target, 0, source, 0, 0});
}

void CmdGotoIf(TNavCommandBytes cmd, uint8_t line, uint8_t reg, uint16_t value, uint8_t cmp) {
    // Byte 1 is 0x81 plus the shifted comparison, so cmp 3 gives 0xB1. The line number takes the
    // last byte.
    Put(cmd, {0x00, 0x81 + Cmp(cmp), 0, reg, Hi(value), Lo(value), 0, line});
}

void CmdLinkPgcnIf(TNavCommandBytes cmd, uint16_t pgc, uint16_t value, uint8_t reg, uint8_t cmp) {
    Put(cmd, {0x20, 0x84 + Cmp(cmp), 0, reg, Hi(value), Lo(value), Hi(pgc), Lo(pgc)});
}

void CmdExit(TNavCommandBytes cmd, uint8_t cmp, uint16_t operands) {
    Put(cmd, {0x30, 0x01 + Cmp(cmp), 0, 0, 0, 0, Hi(operands), Lo(operands)});
}

void CmdJumpTT(TNavCommandBytes cmd, uint8_t title, uint8_t cmp, uint16_t operands) {
    Put(cmd, {0x30, 0x02 + Cmp(cmp), 0, 0, 0, title, Hi(operands), Lo(operands)});
}

uint8_t* CmdJumpSsVmgmPgc(TNavCommandBytes cmd, uint16_t pgc, uint16_t operands, uint8_t cmp) {
    // Hands back the start of the filled command so it can be passed on in the same expression.
    Put(cmd, {0x30, 0x06 + Cmp(cmp), Hi(pgc), Lo(pgc), 0, 0xC0, Hi(operands), Lo(operands)});
    return cmd.data();
}

void CmdCallSsFirstPlay(TNavCommandBytes cmd, uint8_t resume_cell, uint8_t cmp, uint16_t operands) {
    Put(cmd, {0x30, 0x08 + Cmp(cmp), 0, 0, resume_cell, 0, Hi(operands), Lo(operands)});
}

void CmdCallSsVmgmPgc(TNavCommandBytes cmd, uint16_t pgc, uint8_t resume_cell, uint16_t operands,
                      uint8_t cmp) {
    Put(cmd,
        {0x30, 0x08 + Cmp(cmp), Hi(pgc), Lo(pgc), resume_cell, 0xC0, Hi(operands), Lo(operands)});
}

void CmdSetStn(TNavCommandBytes cmd, bool audio_on, bool subpicture_on, uint16_t operands,
               uint8_t cmp, uint8_t angle, uint8_t subpicture, uint8_t audio, bool angle_on,
               bool display) {
    // Each stream byte sets bit 7 when its flag is on and keeps 3, 5 or 4 low bits; for example,
    // audio 2 on gives 0x82. A flag that is off leaves its byte 0.
    unsigned a = audio_on ? (audio & 7u) + 0x80 : 0;
    unsigned s = subpicture_on ? (subpicture & 31u) + 0x80 : 0;
    // `display` adds 0x40 to the subpicture byte even when subpicture_on is false.
    if (display)
        s += 0x40;
    unsigned g = angle_on ? (angle & 15u) + 0x80 : 0;
    Put(cmd, {0x51, Cmp(cmp), 0, a, s, g, Hi(operands), Lo(operands)});
}

void CmdSetGprmMode(TNavCommandBytes cmd, uint8_t reg, uint16_t value, uint16_t operands,
                    uint8_t cmp, bool counter) {
    // The register is kept to 4 bits; bit 7 of the same byte marks counter mode.
    Put(cmd, {0x53, Cmp(cmp), Hi(value), Lo(value), 0, (reg & 15u) + (counter ? 0x80u : 0u),
              Hi(operands), Lo(operands)});
}

void CmdSetHlBtnnLinkPgcn(TNavCommandBytes cmd, uint16_t pgc, uint16_t button_field) {
    Put(cmd, {0x56, 0x04, 0, 0, Hi(button_field), Lo(button_field), Hi(pgc), Lo(pgc)});
}

}  // namespace arv
