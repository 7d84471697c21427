#pragma once
// Processor features the encoder and colour conversion choose their code by.

namespace arv::platform {

bool HasMMX();
bool HasSSE2();
bool HasSSE3();

}  // namespace arv::platform
