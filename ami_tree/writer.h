// Output parameter strings: GrowTree writes a description tree in the same
// parenthesised form as the input, e.g. (rx_hcm_ctle_high(CTLE(ConfigSelect 3))).
// Numbers are formatted in the C locale: doubles "%g" (1e+06, 0.5, -1),
// integers as signed decimals. Nothing is ever truncated.
#pragma once

#include "ami_tree/param_tree.h"

// The output text of tree: a new std::malloc block that the caller releases
// with std::free; null only when memory runs out. Branch and root names are
// followed directly by their first item, leaf names by one space and the
// value; texts are written between double quotes, unescaped; empty arrays are
// left out, name included. A ParamChar holding NUL is written with no character.
char* GrowTree(ParamTree tree);
