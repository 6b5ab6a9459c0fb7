#pragma once
// The equipment name an S-record firmware gives itself in its header record, and
// whether that name fits the selected model.

#include "catalogue/Catalogue.h"
#include "platform/Win32Defs.h"

#include <cstddef>
#include <span>
#include <string>

// The header's data bytes as a name: upper-cased, cut before a "MOT" that does not
// start it (trailing blanks stripped), a '-' in the fourth and in the last position
// removed, and for the models whose rule says so a '_' in the sixth. Zero bytes
// end the name for every use, so the result stops at the first one.
std::string NormaliseHeaderName(std::span<const BYTE> data, EquipmentModel row);

enum class HeaderVerdict
{
    Accepted,
    ModelMismatch,     // names another model
    RevisionMismatch,  // names the sister model of another hardware revision
};

// The model test of a normalised header name against the selected row (-1 for none).
HeaderVerdict TestHeaderName(const std::string& name, EquipmentModel row);
