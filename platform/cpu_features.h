#pragma once
// Processor features the encoder and colour conversion choose their code by,
// and how many processors the work may spread over.

namespace arv::platform {

bool HasMMX();
bool HasSSE2();
bool HasSSE3();

// The vector units code may be chosen by, each with the features of the one
// before it: SSSE3; SSE4.1, SSE4.2, PCLMUL and AES; AVX, AVX2, BMI, BMI2, FMA
// and F16C; AVX-512 F, VL, DQ and BW.
enum class TVectorUnit { None, Ssse3, Sse4, Avx2, Avx512 };

// The widest vector unit the processor has and the system keeps the state of.
TVectorUnit WidestVectorUnit();

// Processors this process may run on (its affinity mask, as taskset sets it),
// at least 1.
int UsableProcessors();

}  // namespace arv::platform
