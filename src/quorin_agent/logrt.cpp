#include "logrt.h"

#include "logrt_list.h"
#include "logrt_match.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

unsigned long long ull(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

void log_list(const std::vector<logfile_entry>& files)
{
    if (files.empty()) {
        qrn_log(LVL_DEBUG, "   file list empty");
        return;
    }
    int nr = 0;
    for (const logfile_entry& f : files) {
        const unsigned char* m = f.md5buf;
        qrn_log(LVL_DEBUG,
                "   nr:%d filename:'%s' mtime:%d size:%llu processed_size:%llu seq:%d"
                " incomplete:%d dev:%llu ino_hi:%llu ino_lo:%llu md5size:%d"
                " md5buf:%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                nr++, f.filename.c_str(), f.mtime, ull(f.size), ull(f.processed_size), f.seq,
                f.incomplete, ull(f.dev), ull(f.ino_hi), ull(f.ino_lo), f.md5size, m[0], m[1],
                m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14],
                m[15]);
    }
}

// Where reading starts, and the copies whose originals are read in their
// place.
struct carried {
    std::size_t start_idx = 0;
    std::vector<prefix_copy> prefix_copies;
};

// The position of an old entry goes to the new entry that is the same file.
// Returns whether the entry was read to its end and has not changed since.
bool carry(const logfile_entry& o, logfile_entry& n)
{
    if (o.incomplete) {
        n.incomplete = o.size >= n.size ? 1 : 0;
        n.processed_size = o.processed_size;
    } else if (o.processed_size > 0) {
        if (o.processed_size == o.size && n.size == o.size) {
            n.processed_size = n.size;
            return true;
        }
        n.processed_size = o.processed_size;
    }
    return false;
}

// Gives each new entry the position of the old entry that is the same
// file (or whose copy it is), and finds the entry read last, where reading
// starts.
carried carry_positions(const std::vector<logfile_entry>& old_files,
                        std::vector<logfile_entry>& files, int file_id_mode, int& seq,
                        std::uint64_t* lastlogsize, std::size_t start_idx)
{
    old2new_matrix old2new = setup_old2new(old_files, files, file_id_mode);
    resolve_old2new(old2new);
    map_copies(old2new, old_files, files, file_id_mode);

    std::int32_t last_seq = 0;
    std::size_t last_read = old2new_matrix::none;
    std::vector<std::pair<std::int32_t, std::size_t>> unchanged;  // old seq, new index
    for (std::size_t i = 0; i < old_files.size(); i++) {
        const logfile_entry& o = old_files[i];
        if (o.seq > last_seq) {
            last_seq = o.seq;
            last_read = i;
        }
        const std::size_t j = old2new.mapped_new(i);
        if (j != old2new_matrix::none && carry(o, files[j]))
            unchanged.emplace_back(o.seq, j);
    }
    // Unchanged files keep the order they were read in: in list order,
    // files of the same second would swap, and the file read last, where
    // the next check starts, would be another one.
    std::stable_sort(unchanged.begin(), unchanged.end());
    for (const auto& [old_seq, j] : unchanged)
        files[j].seq = seq++;
    catch_up_copies(old2new, old_files, files, file_id_mode);
    carried plan{start_idx, find_prefix_copies(old2new, old_files, files, file_id_mode)};
    // A prefix copy is not read this check; its original is, from where
    // either of them was read to (their first bytes are the same).
    for (const prefix_copy& c : plan.prefix_copies) {
        files[c.original].processed_size = std::max(files[c.original].processed_size, c.before);
        files[c.copy].processed_size = files[c.copy].size;
        files[c.copy].seq = seq++;
    }
    if (last_read != old2new_matrix::none) {
        const std::size_t j = old2new.mapped_new(last_read);
        plan.start_idx = j == old2new_matrix::none ? 0 : j;
        // Reading starts where that entry was read to: when the file read
        // last is gone, the first entry is read from its own position,
        // not from 0, which would send what was sent of it again.
        *lastlogsize = files[plan.start_idx].processed_size;
    }
    return plan;
}

enum class entry_read { done, gone, stop, failed };

struct read_context {
    const log_item_state& item;
    const log_check_target& target;
    int file_id_mode;
    std::int32_t* mtime;  // none for log[]
    check_budget& budget;
    int seq;
};

// Reads one entry from the item's position. A file renamed since the list
// was made is read under its new name, so that a busy rotation does not
// leave it behind until it is deleted; one truncated or written anew since
// ends this check's reading, so that no newer file is read before what
// became of it.
entry_read read_entry(read_context& c, logfile_entry& f)
{
    const std::uint64_t position = *c.item.lastlogsize;
    for (int attempt = 0; attempt < 2; attempt++) {
        expected_verdict verdict = expected_verdict::as_listed;
        std::string fresh_head;
        const expected_file expected{c.file_id_mode, {f.dev, f.ino_lo, f.ino_hi},
                                     f.size,         f.seq != 0,
                                     f.head,         &fresh_head,
                                     MAX_MD5_SIZE,   &verdict};
        const int read = process_log(f.filename.c_str(), c.item.lastlogsize, c.mtime,
                                     c.item.skip_existing, c.item.in_big_record, &f.incomplete,
                                     c.target, c.budget, &expected);
        if (verdict == expected_verdict::moved || verdict == expected_verdict::rewritten) {
            *c.item.lastlogsize = position;
            std::string path;
            if (verdict == expected_verdict::moved && attempt == 0 &&
                find_renamed(f, c.file_id_mode, &path)) {
                qrn_log(LVL_DEBUG, "process_logrt() '%s' is now '%s'", f.filename.c_str(),
                        path.c_str());
                f.filename = std::move(path);
                continue;
            }
            return verdict == expected_verdict::moved && c.file_id_mode != 0 ? entry_read::gone
                                                                              : entry_read::stop;
        }
        // A file listed short (empty, say) and read further keeps the
        // first bytes it has now, so a later copy of it is recognised.
        if (fresh_head.size() > f.head.size())
            set_head(f, std::move(fresh_head));
        f.processed_size = *c.item.lastlogsize;
        f.seq = c.seq++;
        if (read != SUCCEED)
            return entry_read::failed;
        if (verdict == expected_verdict::cut_short || c.budget.analyse_left <= 0 ||
            c.budget.send_left <= 0 || c.budget.buffer_full)
            return entry_read::stop;
        return entry_read::done;
    }
    return entry_read::stop;
}

// From the start entry to the end, then once more from the first.
void read_from(read_context& c, std::vector<logfile_entry>& files, std::size_t start_idx)
{
    std::size_t i = start_idx;
    for (int pass = 0; pass < 2; pass++, i = 0) {
        for (; i < files.size(); i++) {
            logfile_entry& f = files[i];
            if (f.incomplete || (f.processed_size == f.size && f.seq != 0))
                continue;
            // The item's position is the start entry's only on its first
            // visit: an entry left unread then comes round again with its own.
            if (pass != 0 || i != start_idx)
                *c.item.lastlogsize = f.processed_size;
            const entry_read outcome = read_entry(c, f);
            if (outcome == entry_read::failed)
                (*c.item.error_count)++;
            if (outcome == entry_read::failed || outcome == entry_read::stop)
                return;
        }
    }
}

// A prefix copy holds what its original holds, as far as it goes.
void finish_prefix_copies(const std::vector<prefix_copy>& copies, std::vector<logfile_entry>& files)
{
    for (const prefix_copy& c : copies) {
        logfile_entry& copy = files[c.copy];
        copy.processed_size =
            std::max(c.before, std::min(copy.size, files[c.original].processed_size));
    }
}

void log_lists(const std::vector<logfile_entry>& old_files, const std::vector<logfile_entry>& files,
               std::int32_t mtime, std::uint64_t lastlogsize, std::size_t start_idx)
{
    if (log_level_enabled(LVL_DEBUG) != SUCCEED)
        return;
    qrn_log(LVL_DEBUG, "process_logrt() old file list:");
    log_list(old_files);
    qrn_log(LVL_DEBUG, "process_logrt() new file list: (mtime:%d lastlogsize:%llu start_idx:%d)",
            mtime, ull(lastlogsize), static_cast<int>(start_idx));
    log_list(files);
}

}  // namespace

int process_logrt(int is_logrt, const char* filename, const log_item_state& item,
                  const log_check_target& target, check_budget& budget)
{
    qrn_log(LVL_DEBUG, "In %s() is_logrt:%d filename:'%s' lastlogsize:%llu mtime:%d error_count:%d",
            __func__, is_logrt, filename, ull(*item.lastlogsize), *item.mtime, *item.error_count);
    const std::int32_t now = log_time_now();
    if (*item.mtime > now) {
        qrn_log(LVL_WARNING, "System clock has been set back in time. Setting agent mtime %d"
                             " seconds back.", *item.mtime - now);
        *item.mtime = now;
    }

    std::vector<logfile_entry> files;
    int file_id_mode = *item.file_id_mode;
    const list_result listed = make_consistent_list(is_logrt, filename, item, files, &file_id_mode);
    if (listed == list_result::failed) {
        (*item.error_count)++;
        return SUCCEED;
    }
    *item.file_id_mode = file_id_mode;
    if (listed == list_result::rotating || files.empty())
        return SUCCEED;

    std::vector<logfile_entry>& old_files = *item.logfiles;
    int seq = 1;
    std::size_t start_idx = 0;
    if (*item.skip_existing) {
        start_idx = files.size() - 1;
        for (std::size_t i = 0; i < start_idx; i++) {
            files[i].processed_size = files[i].size;
            files[i].seq = seq++;
        }
    }
    carried plan{start_idx, {}};
    if (!old_files.empty())
        plan = carry_positions(old_files, files, file_id_mode, seq, item.lastlogsize, start_idx);
    log_lists(old_files, files, *item.mtime, *item.lastlogsize, plan.start_idx);

    read_context context{item, target, file_id_mode, is_logrt ? item.mtime : nullptr, budget, seq};
    read_from(context, files, plan.start_idx);
    finish_prefix_copies(plan.prefix_copies, files);

    old_files = std::move(files);
    qrn_log(LVL_DEBUG, "End of %s():%s error_count:%d", __func__, result_code_name(SUCCEED),
            *item.error_count);
    return SUCCEED;
}
