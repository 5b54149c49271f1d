// A page check's reading of an answer: any head, header values and agent
// give a verdict without a fault; the scan reads no further than a check
// does; what is found comes from the input; a noindex verdict has a cause;
// no kept validator can change the next request.
#include "FuzzInput.h"
#include "PageCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzParts(data, size, 5);
    const QByteArray &html = parts.at(0);
    const QByteArray agent = parts.at(1).left(64);
    const QByteArray &robotsTag = parts.at(2);
    const QByteArray &link = parts.at(3);
    const QByteArray &etag = parts.at(4);
    const QByteArrayView robotsAgent = agent.isEmpty() ? QByteArrayView("*") : QByteArrayView(agent);

    const HtmlHead head = ScanHtmlHead(html, robotsAgent);
    if (html.size() > PageCheckMaxBytes) {
        const HtmlHead bounded = ScanHtmlHead(html.left(PageCheckMaxBytes), robotsAgent);
        FUZZ_CHECK(bounded.noindex == head.noindex && bounded.canonical == head.canonical);
    }
    const QString canonical = CanonicalFromLinkField(link);
    FUZZ_CHECK(canonical.isEmpty() || QString::fromUtf8(link).contains(canonical));

    const qsizetype end = PageHeadEnd(html);
    FUZZ_CHECK(end == -1 || (end > 0 && end <= html.size() && html.at(end - 1) == '>'));

    PageCheckAnswer answer;
    answer.status = 200;
    answer.fields = {{"X-Robots-Tag", robotsTag}, {"Link", link}, {"ETag", etag}, {"Last-Modified", etag}};
    answer.body = html;
    const QUrl page(QStringLiteral("https://s.example/a/page"));
    const PageCheckOutcome outcome = CheckPage(page, answer, PageValidators(), robotsAgent);
    if (outcome.verdict == PageVerdict::Noindex)
        FUZZ_CHECK(head.noindex || RobotsTagSaysNoindex(robotsTag, robotsAgent));
    FUZZ_CHECK(outcome.verdict == PageVerdict::Announced || outcome.verdict == PageVerdict::Noindex
               || outcome.verdict == PageVerdict::CanonicalElsewhere);
    for (const auto &field : PageCheckConditionalFields(outcome.kept)) {
        FUZZ_CHECK(field.second.size() <= PageValidatorMaxBytes);
        FUZZ_CHECK(!field.second.contains('\r') && !field.second.contains('\n') && !field.second.contains('\0'));
    }
    return 0;
}
