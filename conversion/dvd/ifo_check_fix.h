#pragma once
// Brings the sector addresses stored in an IFO in line with where its set's
// files really lie (the sizes of the files, laid out one after the other).

#include "conversion/dvd/ifo.h"
#include "conversion/dvd/title_set_reallocator.h"

namespace arv {

// Corrects the IFO buffer in place; true when any stored value differed. A title
// set IFO takes its set number from TitleSetNumber().
bool CheckAndFixIfo(TIfo& ifo, const TTitleSetReAllocator& sets);

}  // namespace arv
