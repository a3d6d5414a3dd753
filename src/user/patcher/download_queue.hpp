#pragma once
// Downloading the files a check found missing or different. This is the
// simple sequential form: one file after another, one attempt each, the
// whole file in memory, checked against its digest and put in place through
// a sibling temporary file. The parallel engine with resume and retry cycles
// takes its place behind the same function.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shared/manifest_v2.hpp"
#include "user/controller/context.hpp"

namespace vesnor::patcher {

// Installs `pending` (entries of `manifest`, in order) into the game folder of
// the active edition from the jobs' update source. Sends FilesCount,
// FileStarted, FileFinished and Progress per file; on success Progress 100/100
// and then PatchComplete (also for an empty list). A set cancel flag stops it:
// it sends Cancelled and fails with "Операция отменена". Files that fail are
// logged after the others ("Итог: не удалось скачать следующие файлы
// (исчерпаны повторы):" and "  {path} — {error}" per file) and the call
// fails with "Не удалось скачать {failed} из {total} файлов".
Status run_download_queue(const std::vector<manifest_v2::FileEntry>& pending, const ControllerContext& context,
                          const manifest_v2::Manifest& manifest);

// The content of a zstd stream (one or more frames) that must not exceed
// `limit` bytes once decoded. Refuses data without the frame magic 28 B5 2F FD.
Result<std::string> zstd_decode(std::string_view frame, std::uint64_t limit);

}  // namespace vesnor::patcher
