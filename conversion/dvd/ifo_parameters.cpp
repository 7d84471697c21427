#include "conversion/dvd/ifo_parameters.h"

namespace arv {

TIfoParametersContext& DefaultIfoParameters() {
    static TIfoParametersContext context;
    return context;
}

}  // namespace arv
