// Reports of hardware and operating-system exceptions for the logs.

#include "core/exception_report.h"

#include "core/signal_safe_text.h"

namespace arv {

namespace {
// Code-to-name pairs, searched linearly by ExceptionCodeName.
struct CodeName {
    uint32_t code;
    const char* name;
};
constexpr CodeName kCodeNames[] = {
    {0x40000015, "FATAL APP EXIT"},
    {0x80000001, "GUARD PAGE VIOLATION"},
    {0x80000002, "DATATYPE MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE STEP"},
    {0xC0000005, "ACCESS VIOLATION"},
    {0xC0000006, "IN PAGE ERROR"},
    {0xC0000008, "INVALID HANDLE"},
    {0xC000001D, "ILLEGAL INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE EXCEPTION"},
    {0xC0000026, "INVALID DISPOSITION"},
    {0xC000008C, "ARRAY BOUNDS EXCEEDED"},
    {0xC000008D, "DENORMAL OPERAND"},
    {0xC000008E, "FLOATING POINT DIVIDE BY ZERO"},
    {0xC000008F, "FLOATING POINT INEXACT RESULT"},
    {0xC0000090, "FLOATING POINT INVALID OPERATION"},
    {0xC0000091, "FLOATING POINT OVERFLOW"},
    {0xC0000092, "FLOATING POINT STACK CHECK"},
    {0xC0000093, "FLOATING POINT UNDERFLOW"},
    {0xC0000094, "INTEGER DIVIDE BY ZERO"},
    {0xC0000095, "INTEGER OVERFLOW"},
    {0xC0000096, "PRIVILEGED INSTRUCTION"},
    {0xC00000FD, "STACK OVERFLOW"},
};
// Linked records deeper than this are cut: a damaged chain must not loop.
constexpr int kMaxLinkedRecords = 16;
}  // namespace

// Returns the first pair whose code is equal; the names are static strings, so the pointer stays
// valid.
const char* ExceptionCodeName(uint32_t code) {
    for (const auto& entry : kCodeNames)
        if (entry.code == code)
            return entry.name;
    return "?";
}

void ReportExceptionRecord(const TExceptionRecord& record, ExceptionLineSink sink, void* context) {
    const TExceptionRecord* r = &record;
    // Follows the ExceptionRecord links until a null link or 16 records, whichever comes first.
    for (int depth = 0; r && depth < kMaxLinkedRecords; ++depth, r = r->ExceptionRecord) {
        // A fixed 256-byte buffer is reused for every line of the record, so no heap memory is
        // taken.
        FixedText<256> line;
        line.Append(r->ExceptionFlags & EXCEPTION_NONCONTINUABLE ? "Non Continuable"
                                                                 : "Continuable")
            .Append(" Exception 0x")
            .AppendHex(r->ExceptionCode, 8)
            .Append(" [")
            .Append(ExceptionCodeName(r->ExceptionCode))
            .Append("] raised at address 0x")
            .AppendHex(r->ExceptionAddress, 8);
        sink(line.c_str(), context);
        if (r->NumberParameters > 0) {
            line.Clear();
            line.Append("Number of parameters ").AppendDec(r->NumberParameters);
            sink(line.c_str(), context);
            // NumberParameters may exceed the 15 slots of ExceptionInformation. The count line
            // above shows the raw number, but only up to 15 slots are read.
            uint32_t count = r->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                                 ? r->NumberParameters
                                 : EXCEPTION_MAXIMUM_PARAMETERS;
            for (uint32_t i = 0; i < count; ++i) {
                line.Clear();
                line.Append(" ").AppendDec(i).Append(" - 0x").AppendHex(r->ExceptionInformation[i],
                                                                        8);
                sink(line.c_str(), context);
            }
        }
        // Only the link's address is printed here; the linked record itself is reported by the
        // next pass of the loop.
        if (r->ExceptionRecord) {
            line.Clear();
            line.Append("Linked to exception record 0x")
                .AppendHex(reinterpret_cast<uintptr_t>(r->ExceptionRecord), 8);
            sink(line.c_str(), context);
        }
    }
}

// The message carries only the code's name. The record is copied by value, but its ExceptionRecord
// pointer still refers to the caller's linked record.
EExternalException::EExternalException(const TExceptionRecord& record)
    : Exception(std::string("External exception ") + ExceptionCodeName(record.ExceptionCode)),
      record_(record) {}

}  // namespace arv
