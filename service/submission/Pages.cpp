/*
 * Builds the service's HTML pages and status icons, and the markers and status scripts a client
 * program reads out of them. Each page opens with Head(), puts any markers before the parts meant
 * for people, and closes with Tail. Texts that may hold special characters pass through HtmlText()
 * or AppendHtml(), which share one table of replacements, while a wire name goes out unchanged
 * where it names a form field, an image or a script's target. Nothing is kept between calls.
 */
#include "Pages.h"

#include "EngineStatus.h"
#include "SiteKey.h"

#include "wire/WireContract.h"

#include <cstring>

namespace {

// Neither these rules nor the HTML written straight into the pages further down holds a comma, at
// which the client's reading of a page splits. A list of fallback fonts would bring one in; a
// sentence that needs a comma goes through HtmlText(), which turns it into a reference.
const QByteArray StyleSheet = "<style>\n"
                              "body { font-family: Verdana; margin: 2em; color: #102040 }\n"
                              "table { border-collapse: collapse }\n"
                              "th { text-align: left; padding: 0.3em 0.8em; border-bottom: 2px solid #ccd }\n"
                              "td { padding: 0.3em 0.8em; border-bottom: 1px solid #ccd; vertical-align: top }\n"
                              "code { background: #eef }\n"
                              "</style>\n";

// Leaves the html and body elements open, so each page that starts with it has to end with Tail.
// The charset named here matches the toUtf8() calls that encode the texts.
QByteArray Head(const QString &title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + HtmlText(title).toUtf8()
        + "</title>\n" + StyleSheet + "</head>\n<body>\n";
}

const QByteArray Tail = "</body>\n</html>\n";

// Shows a wire name such as "Some_Engine" as "Some Engine". Only the shown text changes: form
// fields, image names and scripts keep the underscore, as they use the wire name itself.
QString DisplayName(const QString &wireName)
{
    QString name = wireName;
    return name.replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString ChannelText(Channel channel)
{
    // Without a default branch a compiler can warn when Channel gains a value that has no text
    // here; such a value would show as an empty text.
    switch (channel) {
    case Channel::IndexNow: return QStringLiteral("IndexNow");
    case Channel::XmlRpc: return QStringLiteral("XML-RPC ping");
    case Channel::WebSub: return QStringLiteral("WebSub publish");
    case Channel::GetTemplate: return QStringLiteral("submission address");
    case Channel::None: return QStringLiteral("no public channel");
    }
    return {};
}

QByteArray KeyInstructions(const QString &host, const QString &key, const QString &keyFileUrl)
{
    return "<h2>Your IndexNow key</h2>\n<p>The key of <b>" + HtmlText(host).toUtf8() + "</b> is <code>"
        + HtmlText(key).toUtf8() + "</code>. Place a text file at <code>" + HtmlText(keyFileUrl).toUtf8()
        + "</code> that holds just this key (UTF-8). The engines fetch it to confirm that the submission"
          " comes from the site's owner. The key stays the same for this host.</p>\n";
}

} // namespace

QByteArray PageMarkers(const SitePageCounts &c)
{
    // Addresses refused as not on the host do not wait for another try, so they are taken off with
    // the sent ones: 10 due, 6 sent and 1 refused leave 3. The floor of 0 keeps a negative count
    // out of the marker. PagesSection() works out the same number, and the two have to stay equal.
    const qint64 waiting = qMax<qint64>(0, c.due - c.sent - c.refused);
    // One marker holds the counts as name=value pairs parted by semicolons. Numbers are written as
    // plain digits, and free text goes through Wire::EncodeMarkerValue(). The reason pair is there
    // even when its text is empty, while retry further down is added only for a valid time.
    QByteArray value = "found=" + QByteArray::number(c.found) + ";due=" + QByteArray::number(c.due)
        + ";sent=" + QByteArray::number(c.sent) + ";unchanged=" + QByteArray::number(c.unchanged)
        + ";neversent=" + QByteArray::number(c.neverSent) + ";blocked=" + QByteArray::number(c.blocked)
        + ";dropped=" + QByteArray::number(c.dropped) + ";waiting=" + QByteArray::number(waiting)
        + ";checked=" + QByteArray::number(c.checksDone) + ";checkwaiting=" + QByteArray::number(c.checksWaiting)
        + ";checkfailed=" + QByteArray::number(c.checksFailed) + ";noindex=" + QByteArray::number(c.noindex)
        + ";canonical=" + QByteArray::number(c.canonical) + ";moved=" + QByteArray::number(c.moved)
        + ";removed=" + QByteArray::number(c.removed) + ";live=" + QByteArray::number(c.liveUnlisted)
        + ";reason=" + Wire::EncodeMarkerValue(c.droppedReason);
    if (c.retryAfter.isValid())
        value += ";retry=" + Wire::EncodeMarkerValue(UtcText(c.retryAfter));
    value += c.noSitemap ? ";nositemap=1" : ";nositemap=0";
    QByteArray markers = Wire::PagesMarker.toByteArray() + value + Wire::MarkerEnd.toByteArray() + "\n";
    const ChecksSince &since = c.since;
    // A start of 0 means there is no earlier submission to report on, and no checked pages means
    // nothing to tell: either way the whole marker is left out instead of sent with zeros.
    // PagesSection() tests the same before its paragraph.
    if (since.from > 0 && since.checked > 0) {
        const QString from = UtcText(QDateTime::fromSecsSinceEpoch(since.from, Qt::UTC));
        markers += Wire::SinceMarker.toByteArray() + "from=" + Wire::EncodeMarkerValue(from)
            + ";checked=" + QByteArray::number(since.checked) + ";announced=" + QByteArray::number(since.announced)
            + ";moved=" + QByteArray::number(since.moved) + ";removed=" + QByteArray::number(since.removed)
            + ";unchanged=" + QByteArray::number(since.unchanged) + ";noindex=" + QByteArray::number(since.noindex)
            + ";canonical=" + QByteArray::number(since.canonical) + ";failed=" + QByteArray::number(since.failed)
            + Wire::MarkerEnd.toByteArray() + "\n";
    }
    if (!c.pageListToken.isEmpty())
        markers += Wire::PageListMarker.toByteArray() + c.pageListToken + Wire::MarkerEnd.toByteArray() + "\n";
    // One marker per file, up to the bound; mid() gives them all when there are fewer. The list
    // for people in PagesSection() is not cut.
    for (const QString &file : c.problemFiles.mid(0, Wire::MaxSitemapProblemMarkers))
        markers += Wire::SitemapProblemMarker.toByteArray() + Wire::EncodeMarkerValue(file)
            + Wire::MarkerEnd.toByteArray() + "\n";
    if (!c.keyProblem.isEmpty())
        markers += Wire::KeyProblemMarker.toByteArray() + Wire::EncodeMarkerValue(c.keyProblem)
            + Wire::MarkerEnd.toByteArray() + "\n";
    return markers;
}

namespace {

// What became of the site's pages, for people.
QByteArray PagesSection(const SitePageCounts &c, bool dryRun)
{
    const qint64 waiting = qMax<qint64>(0, c.due - c.sent - c.refused);
    QString text = QStringLiteral("Found in the site's sitemaps: %1. Due this time: %2 (the site's address among "
                                  "them) in %3 POSTs of at most the IndexNow batch size. ")
                       .arg(c.found)
                       .arg(c.due)
                       .arg(c.batches);
    text += dryRun ? QStringLiteral("Sent: none (a dry run). ") : QStringLiteral("Taken by IndexNow: %1. ").arg(c.sent);
    text += QStringLiteral("Not changed since IndexNow last took them: %1. Not due and never sent (older than a first "
                           "submission's days, undated, refused before, or waiting for a check): %2. Left out: %3")
                .arg(c.unchanged)
                .arg(c.neverSent)
                .arg(c.dropped);
    text += c.dropped > 0 ? QStringLiteral(" (mostly %1).").arg(c.droppedReason) : QStringLiteral(".");
    QByteArray section = "<h2>Pages</h2>\n<p>" + HtmlText(text).toUtf8() + "</p>\n";
    if (c.checksDone > 0 || c.checksWaiting > 0 || c.liveUnlisted > 0) {
        const QString checks =
            QStringLiteral("Pages checked before they were announced: %1 (%2 with no usable answer, %3 waiting for a "
                           "check: they go once checked). Skipped: %4 marked noindex, %5 whose canonical address is "
                           "another page, %6 blocked by robots.txt. Announced as moved: %7; as removed: %8. No longer "
                           "in the sitemaps but still there: %9.")
                .arg(c.checksDone)
                .arg(c.checksFailed)
                .arg(c.checksWaiting)
                .arg(c.noindex)
                .arg(c.canonical)
                .arg(c.blocked)
                .arg(c.moved)
                .arg(c.removed)
                .arg(c.liveUnlisted);
        section += "<p>" + HtmlText(checks).toUtf8() + "</p>\n";
    }
    if (c.since.from > 0 && c.since.checked > 0) {
        const QString since =
            QStringLiteral("Since your last submission (%1), the checks after its reply read %2 pages: %3 announced "
                           "(%4 moved, %5 removed), %6 unchanged, %7 noindex, %8 canonical elsewhere, %9 with no "
                           "usable answer.")
                .arg(UtcText(QDateTime::fromSecsSinceEpoch(c.since.from, Qt::UTC)))
                .arg(c.since.checked)
                .arg(c.since.announced)
                .arg(c.since.moved)
                .arg(c.since.removed)
                .arg(c.since.unchanged)
                .arg(c.since.noindex)
                .arg(c.since.canonical)
                .arg(c.since.failed);
        section += "<p>" + HtmlText(since).toUtf8() + "</p>\n";
    }
    if (!c.keyProblem.isEmpty())
        section += "<p><b>Nothing was sent to the IndexNow engines</b>: the key file did not hold the site's key: "
            + HtmlText(c.keyProblem).toUtf8() + ". Place the key file as shown below and submit again.</p>\n";
    // A dry run sends nothing, so its due addresses would count as waiting here and the sentence
    // would tell of a failure that never happened.
    if (waiting > 0 && !dryRun) {
        QString wait = QStringLiteral("%1 addresses were not taken this time; they go with the next submission")
                           .arg(waiting);
        // One cause is named: the traffic caps come before IndexNow's own wait when both apply.
        // With 8 waiting and 5 over the caps, the text gives 8 addresses and says that 5 of them
        // were held back.
        if (c.overCap > 0)
            wait +=
                QStringLiteral(" (%1 of them over the service's traffic caps: %2)").arg(c.overCap).arg(c.overCapReason);
        else if (c.retryAfter.isValid())
            wait += QStringLiteral(" (IndexNow asked to wait: submit again after %1)").arg(UtcText(c.retryAfter));
        section += "<p>" + HtmlText(wait + QStringLiteral(".")).toUtf8() + "</p>\n";
    }
    if (c.recordUnread)
        section += "<p>The record of the site's earlier submissions could not be read: the pages were chosen as for "
                   "a first submission.</p>\n";
    // The sample sitemap entry goes through HtmlText() so that the browser shows its tags instead
    // of reading them; the code element around it stays real markup.
    if (c.noSitemap)
        section +=
            "<p>No sitemap was found: neither robots.txt nor /sitemap.xml names one; only the site's address was "
            "sent. Add a file sitemap.xml at the root of the site listing each page with the date it last "
            "changed (<code>"
            + HtmlText(QStringLiteral("<url><loc>https://www.example.com/page.html</loc>"
                                      "<lastmod>2026-12-14</lastmod></url>"))
                  .toUtf8()
            + "</code>) and name it in robots.txt with a line <code>Sitemap: "
              "https://www.example.com/sitemap.xml</code>. "
              "The next submission then sends the pages that changed.</p>\n";
    if (!c.problemFiles.isEmpty()) {
        section += "<p>Sitemap files that could not be read:</p>\n<ul>\n";
        for (const QString &file : c.problemFiles)
            section += "<li>" + HtmlText(file).toUtf8() + "</li>\n";
        section += "</ul>\n";
    }
    return section;
}

} // namespace

// toUTC() comes first, so that a time held in another zone does not get the label with its local
// digits: 14:00 at two hours ahead gives 12:00:00 UTC. An invalid time would give only the label,
// which is why retryAfter is tested with isValid() before it gets here.
QString UtcText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

namespace {

// What a character of a text becomes on a page: carriage returns are
// dropped, other control characters become spaces, and the HTML characters
// and the comma (which the client's reading of a page splits at) become
// character references; a null data() for a character that stays.
QLatin1String HtmlReplacement(char16_t c)
{
    switch (c) {
    // An empty string whose data() is not null: the callers take it as a replacement by nothing. A
    // default QLatin1String() here would keep the carriage return.
    case '\r': return QLatin1String("", qsizetype(0));
    case '&': return QLatin1String("&amp;");
    case '<': return QLatin1String("&lt;");
    case '>': return QLatin1String("&gt;");
    case '"': return QLatin1String("&quot;");
    case '\'': return QLatin1String("&#39;");
    case ',': return QLatin1String("&#44;");
    // Line feeds and tabs end up here as a space, so a replaced text stays on one line. Units from
    // 0x80 on are left as they are.
    default: return c < 0x20 || c == 0x7f ? QLatin1String(" ") : QLatin1String();
    }
}

} // namespace

QString HtmlText(const QString &text)
{
    // In one pass, as a page has a few of these texts per engine.
    const char16_t *const begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = begin + text.size();
    const char16_t *from = begin;
    while (from != end && HtmlReplacement(*from).data() == nullptr)
        ++from;
    if (from == end)
        return text; // nothing to change: the text itself, shared
    QString out;
    out.reserve(text.size() + 16);
    // Marks the start of the part not yet copied. It begins at the start of the text and not at
    // from, so the unchanged beginning goes out with the first replacement: "a,b" appends "a",
    // then the reference for the comma, and "b" after the loop.
    const char16_t *run = begin;
    for (const char16_t *p = from; p != end; ++p) {
        const QLatin1String with = HtmlReplacement(*p);
        if (with.data() == nullptr)
            continue;
        out.append(QStringView(run, p));
        out.append(with);
        run = p + 1;
    }
    out.append(QStringView(run, end));
    return out;
}

void AppendHtml(QByteArray &page, QStringView text)
{
    // Written straight into room made at the end of the page: at most six
    // bytes ("&quot;") for an ASCII character, at most three for any other
    // UTF-16 unit. A run of non-ASCII units is encoded at once, so that a
    // pair of surrogates stays together.
    const qsizetype start = page.size();
    // Sized for the worst case before a pointer is taken, as a later resize could move the bytes
    // and leave out pointing at old memory. The two units of "é," get 12 bytes and use 7: 2 for
    // the letter and 5 for the comma's reference. The rest is cut off at the end.
    page.resize(start + 6 * text.size());
    char *out = page.data() + start;
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p != end) {
        // The split is at 0x80: below it a unit is one byte in UTF-8 and may have a replacement;
        // from there on HtmlReplacement() changes nothing, so a run can go past the table.
        if (*p >= 0x80) {
            const char16_t *run = p;
            while (p != end && *p >= 0x80)
                ++p;
            const QByteArray encoded = QStringView(run, p).toUtf8();
            std::memcpy(out, encoded.constData(), size_t(encoded.size()));
            out += encoded.size();
            continue;
        }
        const QLatin1String with = HtmlReplacement(*p);
        if (with.data() == nullptr) {
            *out++ = char(*p);
        } else {
            std::memcpy(out, with.data(), size_t(with.size()));
            out += with.size();
        }
        ++p;
    }
    page.truncate(out - page.constData());
}

QByteArray UpdatePage(const ContractConfig &config)
{
    const SponsorConfig &s = config.sponsor;
    QByteArray page = Head(QStringLiteral("Quillomat submission service"));
    // The sponsor values go out as they stand in the configuration, which
    // refuses commas, line breaks and "--" in them.
    page += Wire::TitleMarker.toByteArray() + s.title.toUtf8() + Wire::MarkerEnd.toByteArray() + "\n";
    page += Wire::LinkMarker.toByteArray() + s.link.toUtf8() + Wire::MarkerEnd.toByteArray() + "\n";
    page += Wire::MessageMarker.toByteArray() + s.message.toUtf8() + Wire::MarkerEnd.toByteArray() + "\n";
    page += Wire::AdTypeMarker.toByteArray() + s.adType.toUtf8() + Wire::MarkerEnd.toByteArray() + "\n";
    page += "<h1>Quillomat submission service</h1>\n";
    // The markers above go out even when their values are empty, but the paragraph for people
    // hangs on the title: without one, neither the message nor the link is shown.
    if (!s.title.isEmpty()) {
        page += "<p><b>" + HtmlText(s.title).toUtf8() + "</b> " + HtmlText(s.message).toUtf8();
        if (!s.link.isEmpty())
            page += " <a href=\"" + HtmlText(s.link).toUtf8() + "\">" + HtmlText(s.link).toUtf8() + "</a>";
        page += "</p>\n";
    }
    page += "<p>Submit a web site to the engines below. Each engine's answer is reported as it came: "
            "only an engine that really received the site is shown as received.</p>\n";
    page += "<form method=\"get\" action=\"" + QByteArray(ScriptPath) + "\">\n";
    page += "<input type=\"hidden\" name=\"submit\" value=\"1\">\n";
    page += "<p><label>Web site <input name=\"url\" size=\"50\" value=\"http://\"></label></p>\n";
    page += "<p><label>Contact e-mail <input name=\"email\" size=\"40\"></label></p>\n";
    page += "<table>\n<tr><th>Engine</th><th>Channel</th></tr>\n";
    // Each box is named by the engine's wire name and starts ticked; a browser sends that name
    // with the value 1 for a ticked box and leaves an unticked one out of the request.
    for (const EngineConfig &e : config.engines) {
        page += "<tr><td><label><input type=\"checkbox\" NAME=\"" + e.wireName.toUtf8() + "\" VALUE=\"1\" checked> "
            + HtmlText(DisplayName(e.wireName)).toUtf8() + "</label></td><td>"
            + HtmlText(ChannelText(e.channel)).toUtf8() + "</td></tr>\n";
    }
    page += "</table>\n<p><input type=\"submit\" value=\"Submit\"></p>\n</form>\n";
    // A form of its own, because a browser sends just the fields of the form submitted: this one
    // asks with key=1 and an address, without submit=1 or the engine boxes.
    page += "<form method=\"get\" action=\"" + QByteArray(ScriptPath)
        + "\">\n"
          "<input type=\"hidden\" name=\"key\" value=\"1\">\n"
          "<p>IndexNow engines check a key file on the site. Get the key of your site before you submit: "
          "<input name=\"url\" size=\"40\" value=\"http://\"> <input type=\"submit\" value=\"Show key\"></p>\n"
          "</form>\n";
    page += Tail;
    return page;
}

namespace {

// Puts the status at a set distance from the start of its key, whatever the length of the name.
// The 24 is 5 characters for the opening, 4 for the closing and 15 for StatusIconPrefix, so a
// change to one of them needs a new number. Were the offset 60 for a key of 20 characters, 60 - 20
// - 24 would give 16 dots.
void AppendStatusScript(QByteArray &page, const QByteArray &wire, const QByteArray &status)
{
    const qsizetype keyLength = Wire::StatusKey(wire).size();
    // After the key come " = /*", the padding, "*/ \"/quillo/status/" (24
    // characters in all besides the padding), then the status.
    const qsizetype padding = Wire::StatusOffset(keyLength) - keyLength - 24;
    page += "<script><!--\ndocument.";
    page += wire;
    page += ".src = /*";
    // The dots sit inside a JavaScript comment, so the browser ignores them. A key too long for
    // the offset gets none, and its status then starts later than the offset says.
    page.append(qMax<qsizetype>(0, padding), '.');
    page += "*/ \"";
    page += StatusIconPrefix;
    page += status.left(Wire::StatusLength);
    page += ".svg\";\n//--></script>";
}

} // namespace

QByteArray StatusScript(const QString &wireName, const QByteArray &status)
{
    QByteArray block;
    AppendStatusScript(block, wireName.toUtf8(), status);
    return block;
}

// The advice on feeds and key files stands below the table because the loop over the results first
// has to find out whether it is needed. It is then written once, however many rows called for it.
QByteArray SubmissionPage(const SubmissionJob &job)
{
    const SubmissionRequest &request = job.request();
    QByteArray page = Head(QStringLiteral("Submission of ") + request.site.url);
    if (!job.siteKey().isEmpty()) {
        // The key travels to the client in markers like the sponsor values of the
        // update page. The key is hexadecimal and the address is made of a checked
        // host name, so neither holds a comma, a quote or a line break.
        page += Wire::KeyMarker.toByteArray() + job.siteKey().toUtf8() + Wire::MarkerEnd.toByteArray() + "\n";
        page += Wire::KeyFileMarker.toByteArray() + KeyFileName(job.siteKey()).toUtf8() + Wire::MarkerEnd.toByteArray()
            + "\n";
        page += Wire::KeyAddressMarker.toByteArray() + job.keyFileUrl().toUtf8() + Wire::MarkerEnd.toByteArray() + "\n";
    }
    const SitePageCounts &pages = job.pageCounts();
    if (pages.known)
        page += PageMarkers(pages);
    page += "<h1>Submission of ";
    AppendHtml(page, request.site.url);
    page += "</h1>\n<p>Contact: ";
    AppendHtml(page, request.email);
    page += ". Time limit: " + QByteArray::number(request.timeoutMs)
        + " ms. Each line tells what the engine answered.</p>\n";
    if (request.dryRun)
        page += "<p><b>A dry run</b>: the service worked out what it would send and sent nothing to any engine.</p>\n";
    page += "<table>\n<tr><th>Engine</th><th></th><th>Status</th><th>What happened</th></tr>\n";
    bool keyTrouble = false;
    bool noFeed = false;
    // A row is appended piece by piece to a page of about its final size.
    page.reserve(page.size() + 1024 + job.results().size() * 1024);
    for (const EngineResult &r : job.results()) {
        noFeed = noFeed || r.status == EngineStatus::NoFeed;
        const QByteArray wire = r.wireName.toUtf8();
        page += "<tr><td>";
        AppendHtml(page, DisplayName(r.wireName));
        page += "<br><small>";
        AppendHtml(page, ChannelText(r.channel));
        // The image carries the wire name because the script after it sets the source through
        // document and that name. The image has to come first, as the script runs as soon as it is
        // read. The status word in alt shows when the icon does not load.
        page += "</small></td>\n<td><img name=\"";
        page += wire;
        page += "\" width=\"14\" height=\"14\" alt=\"";
        page += r.status;
        page += "\">\n";
        AppendStatusScript(page, wire, r.status);
        page += "</td>\n<td><b>";
        AppendHtml(page, EngineStatus::Label(r.status));
        page += "</b> (";
        page += r.status;
        page += ")</td>\n<td>";
        AppendHtml(page, EngineStatus::Explanation(r.status, r.answer));
        // What the engine said, after the address it was sent to.
        if (!r.endpoint.isEmpty() || !r.answer.isEmpty()) {
            // Either part may be missing: with both, the line reads "endpoint: answer", and
            // without an endpoint the answer stands alone with no colon.
            page += "<br><small>";
            if (!r.endpoint.isEmpty()) {
                AppendHtml(page, r.endpoint);
                page += ": ";
            }
            AppendHtml(page, r.answer);
            page += "</small>";
        }
        page += "</td></tr>\n";
        // Once set it stays set, so one engine with key trouble among several is enough for the
        // sentence under the key instructions.
        keyTrouble = keyTrouble || r.status == EngineStatus::KeyInvalid || r.status == EngineStatus::KeyPending;
    }
    page += "</table>\n";
    if (!request.unknownEngines.isEmpty()) {
        page += "<p>Not offered by this service and not sent:";
        for (const QString &name : request.unknownEngines)
            page += " " + HtmlText(name).toUtf8();
        page += ".</p>\n";
    }
    if (pages.known)
        page += PagesSection(pages, request.dryRun);
    if (noFeed) {
        page += "<h2>Add a feed</h2>\n<p>WebSub hubs pass on a site's RSS or Atom feed to its subscribers. Name the "
                "feed in the head of the home page with a line such as <code>"
            + HtmlText(QStringLiteral("<link rel=\"alternate\" type=\"application/rss+xml\" href=\"/feed.xml\">"))
                  .toUtf8()
            + "</code> (for an Atom feed <code>type=\"application/atom+xml\"</code>) and submit again. "
              "The hubs are then told of each feed the page names.</p>\n";
    }
    if (!job.siteKey().isEmpty()) {
        page += KeyInstructions(request.site.host, job.siteKey(), job.keyFileUrl());
        if (keyTrouble)
            page += "<p>Once the key file is in place the IndexNow engines take submissions of this site.</p>\n";
    }
    page += Tail;
    return page;
}

QByteArray KeyPage(const SiteAddress &site, const QString &key, const QString &keyFileUrl)
{
    QByteArray page = Head(QStringLiteral("IndexNow key of ") + site.host);
    page += "<h1>IndexNow key of " + HtmlText(site.host).toUtf8() + "</h1>\n";
    page += KeyInstructions(site.host, key, keyFileUrl);
    page += "<p><a href=\"" + QByteArray(ScriptPath) + "\">Back to the submission form</a></p>\n";
    page += Tail;
    return page;
}

// Pass both texts plain: they are escaped here, and Head() escapes the heading again from the
// plain text for the title.
QByteArray ErrorPage(const QString &heading, const QString &detail)
{
    QByteArray page = Head(heading);
    page += "<h1>" + HtmlText(heading).toUtf8() + "</h1>\n<p>" + HtmlText(detail).toUtf8() + "</p>\n";
    page += "<p><a href=\"" + QByteArray(ScriptPath) + "\">Back to the submission form</a></p>\n";
    page += Tail;
    return page;
}

QByteArray StatusIcon(const QByteArray &status)
{
    const char *colour = nullptr;
    // The order matters: the last test takes each status in EngineStatus::All() that is still
    // without a colour, so a branch put after it would not be reached for one of them. A status
    // newly added to that list is red until it gets a branch above.
    if (status == EngineStatus::Received)
        colour = "#1a8f2e";
    else if (status == EngineStatus::KeyPending)
        colour = "#7fb800";
    else if (status == EngineStatus::RateLimited || status == EngineStatus::TimedOut)
        colour = "#e0a000";
    else if (status == EngineStatus::NoChannel || status == EngineStatus::DryRun)
        colour = "#909090";
    else if (EngineStatus::All().contains(status))
        colour = "#c62828";
    // A word that is no known status gives an empty array and not an icon in some default colour,
    // so the caller can tell the two apart.
    if (!colour)
        return {};
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"14\" viewBox=\"0 0 14 14\">"
           "<circle cx=\"7\" cy=\"7\" r=\"6\" fill=\""
        + QByteArray(colour) + "\"/></svg>\n";
}
