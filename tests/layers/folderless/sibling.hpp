/*
 * Supplies the constant that user() in the source beside it returns.
 */
#pragma once
inline int sibling() { return 1; }
