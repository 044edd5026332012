#pragma once
// Damage done to an archive on purpose, as a bad sector would do it.
#include <string>

// Flips one bit in the middle of `member`'s compressed data in the archive at
// host path `archive`. False when the archive or the member cannot be found.
bool DamageZipMember(const std::string& archive, const std::string& member);
