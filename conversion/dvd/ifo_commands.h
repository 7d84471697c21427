#pragma once
// Builders of the 8-byte navigation commands of the DVD-Video virtual machine,
// used in program chains and menu buttons. Each fills all eight bytes.
//
// `cmp` is the 3-bit comparison code (0 none, 1 and, 2 ==, 3 !=, 4 >=, 5 >, 6 <=,
// 7 <); `operands` fills bytes 6-7 of the commands that take it (callers pass 0).
// A register n is GPRM n; 0x80 + n is SPRM n.

#include <cstdint>
#include <span>

namespace arv {

using TNavCommandBytes = std::span<uint8_t, 8>;

// GPRM register (operation) immediate value; operation 1 = move.
void CmdSetGprm(TNavCommandBytes cmd, uint16_t value, uint8_t reg, uint8_t operation);
// GPRM target (operation) register source.
void CmdSetGprmFromRegister(TNavCommandBytes cmd, uint8_t source, uint8_t target,
                            uint8_t operation);
// if GPRM register (cmp) value then goto line (1-based).
void CmdGotoIf(TNavCommandBytes cmd, uint8_t line, uint8_t reg, uint16_t value, uint8_t cmp);
// if GPRM register (cmp) value then link PGC number pgc; cmp 0: unconditional.
void CmdLinkPgcnIf(TNavCommandBytes cmd, uint16_t pgc, uint16_t value, uint8_t reg, uint8_t cmp);
void CmdExit(TNavCommandBytes cmd, uint8_t cmp, uint16_t operands);
void CmdJumpTT(TNavCommandBytes cmd, uint8_t title, uint8_t cmp, uint16_t operands);
uint8_t* CmdJumpSsVmgmPgc(TNavCommandBytes cmd, uint16_t pgc, uint16_t operands, uint8_t cmp);
void CmdCallSsFirstPlay(TNavCommandBytes cmd, uint8_t resume_cell, uint8_t cmp, uint16_t operands);
void CmdCallSsVmgmPgc(TNavCommandBytes cmd, uint16_t pgc, uint8_t resume_cell, uint16_t operands,
                      uint8_t cmp);
// Sets the system stream numbers; each of audio, subpicture and angle changes
// only when its flag is on; `display` shows the subpicture.
void CmdSetStn(TNavCommandBytes cmd, bool audio_on, bool subpicture_on, uint16_t operands,
               uint8_t cmp, uint8_t angle, uint8_t subpicture, uint8_t audio, bool angle_on,
               bool display);
// GPRM register = value, in counter mode when asked.
void CmdSetGprmMode(TNavCommandBytes cmd, uint8_t reg, uint16_t value, uint16_t operands,
                    uint8_t cmp, bool counter);
// Highlights a button (button_field = button number × 1024) and links PGC number pgc.
void CmdSetHlBtnnLinkPgcn(TNavCommandBytes cmd, uint16_t pgc, uint16_t button_field);

}  // namespace arv
