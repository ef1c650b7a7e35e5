// The histogram window's data from a data set: a NOPRINT capability step with OUTHISTOGRAM=,
// OUTFIT= and OUTPUT OUT= (the sample's N, mean and standard deviation) into WORK, turned
// into the widget's _SET_VARIABLES_ list.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "qelhost/core/session.h"

namespace qelhost {

struct HistogramDataRequest {
    std::string data, var;                                  // LIB.NAME and the variable
    std::string curve;                                      // NORMAL, LOGNORMAL, EXPONENTIAL, WEIBULL, GAMMA or empty
    std::string vscale = "count";                           // count, percent or proportion
    std::vector<std::pair<std::string, std::string>> libs;  // REF, folder
};

// Runs the step with the modules of `modules`, WORK being `work`, and gives the list text;
// false with the reason. Names that are not plain (letters, digits, _) are refused, since
// the step's program is made from them.
bool histogram_list_from_data(Session& session, const HistogramDataRequest& request, const std::string& work, const std::string& modules,
                              std::string* list, std::string* why);

}  // namespace qelhost
