/*
 * Supplies a constant zero inline, so several sources can include it.
 */
#pragma once
inline int p() { return 0; }
