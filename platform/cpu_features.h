#pragma once
// Processor features the encoder and colour conversion choose their code by,
// and how many processors the work may spread over.

namespace arv::platform {

bool HasMMX();
bool HasSSE2();
bool HasSSE3();

// Processors this process may run on (its affinity mask, as taskset sets it),
// at least 1.
int UsableProcessors();

}  // namespace arv::platform
