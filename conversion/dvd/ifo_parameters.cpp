// The menu and playback choices of a disc.

#include "conversion/dvd/ifo_parameters.h"

namespace arv {

TIfoParametersContext& DefaultIfoParameters() {
    static TIfoParametersContext context;
    return context;
}

}  // namespace arv
