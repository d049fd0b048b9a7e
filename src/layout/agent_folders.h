// The folders every agent folder holds. The file explorer creates them and the canonical test
// protects them, both from this one list, so a folder the program makes can never be one the
// explorer lets the user delete.
#pragma once

#include <array>
#include <string_view>

namespace quillmere::layout {

// First level, created in this order (and each creation logged).
inline constexpr std::array<std::string_view, 6> kAgentTopFolders = {
    "IDENTITY", "References", "PERMISSIONS", "Files", ".meta", ".scratch",
};

// Deeper levels, created after the first level, in this order.
inline constexpr std::array<std::string_view, 21> kAgentDeepFolders = {
    "References/Images/Face",      "References/Images/Body",        "References/Images/Garment",
    "References/Images/Place",     "References/Images/Places",      "References/Images/Belongings",
    "References/Images/SocialGraph", "References/Voice/Clean",      "References/Voice/Style",
    "Files/Received",              "Files/Generated",               "Files/Quarantine",
    ".meta/archived_pfps",         ".meta/wizard_pool/Face",        ".meta/wizard_pool/Body",
    ".meta/wizard_pool/Garment",   ".meta/wizard_pool/Place",       ".meta/wizard_pool/Profile",
    ".meta/wizard_pool/HeroFace",  ".meta/wizard_pool/Voice",       ".meta/wizard_pool/GarmentSources",
};

}  // namespace quillmere::layout
