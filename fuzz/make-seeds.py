#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ from the shapes the tests use.

Run it again after a format change: python3 fuzz/make-seeds.py
"""
import gzip
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def status_script(wire, status):
    key_length = 16 + len(wire)
    padding = key_length + 67 - 24
    return ('<script><!--\ndocument.%s.src = /*%s*/ "/quillo/status/%s.svg";\n//--></script>'
            % (wire, "." * padding, status))


def update_page(names):
    rows = "".join('<input type="checkbox" NAME="%s" VALUE="1" checked>\n' % n for n in names)
    return ('<html><body>\n' + rows +
            '<!--gfdtitle="Test Sponsor"-->\n<!--gfdlink="https://sponsor.example/"-->\n'
            '<!--gfdmessage="Sponsor message"-->\n<!--gfdadtype="banner"-->\n</body></html>\n')


def reply(body, status="200 OK", chunked=False):
    if chunked:
        framed = "%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
        return "HTTP/1.1 %s\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n%s" % (status, framed)
    return "HTTP/1.1 %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (status, len(body), body)


names = ["Engine_%d" % i for i in range(40)]
submission = "<html><table>" + "".join(
    "<tr><td>%s</td><td>%s</td></tr>\n" % (n, status_script(n, s))
    for n, s in zip(names[:4], ["succ", "rate", "tout", "none"])) + "</table></html>\n"
xmlrpc_ok = ('<?xml version="1.0"?><methodResponse><params><param><value><struct>'
             '<member><name>flerror</name><value><boolean>0</boolean></value></member>'
             '<member><name>message</name><value>Thanks for the ping.</value></member>'
             '</struct></value></param></params></methodResponse>')
xmlrpc_err = xmlrpc_ok.replace("<boolean>0</boolean>", "<boolean>1</boolean>")
profile = "\r\n".join(["01/06/2025 09:00:00"] + names + ["", "Title", "http://s.example", "Message",
                                                         "popup on update"]) + "\r\n"
settings = "\r\n".join(["www.site.example", "me@site.example", "1200", "2400", "9000"] +
                       [str(i % 3) for i in range(40)]) + "\r\n"
client_query = ("submit&timeout=15&email=owner@site.example&url=http://www.site.example/a%3Fb%3Dc&"
                + "&".join("%s=1" % n for n in names[:5]))

urlset = ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
          '<url><loc>http://www.site.example/a</loc><lastmod>2026-11-05T10:30:15+02:00</lastmod></url>\n'
          '<url><loc>http://www.site.example/b?x=1&amp;y=2</loc></url>\n'
          '<url><loc>https://other.example/c</loc><lastmod>2026-11</lastmod></url>\n</urlset>\n')
sitemap_index = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
                 '<sitemap><loc>http://www.site.example/s1.xml.gz</loc><lastmod>2026-11-01</lastmod></sitemap>\n'
                 '</sitemapindex>\n')
entities = ('<?xml version="1.0"?>\n<!DOCTYPE urlset [ <!ENTITY a "aaaaaaaa"> <!ENTITY b "&a;&a;&a;&a;"> ]>\n'
            '<urlset><url><loc>http://www.site.example/&b;</loc></url></urlset>\n')
prefixed = ('<s:urlset xmlns:s="http://www.sitemaps.org/schemas/sitemap/0.9"><s:url><s:loc><![CDATA['
            'http://www.site.example/d]]></s:loc></s:url></s:urlset>')
# A news sitemap: the publication date of a news entry (its namespace known by
# its URI, declared on the root and again on an entry), one of another
# namespace, one outside its news element.
news = ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"'
        ' xmlns:news="http://www.google.com/schemas/sitemap-news/0.9">\n'
        '<url><loc>http://www.site.example/a</loc><news:news><news:publication><news:name>Daily</news:name>'
        '<news:language>en</news:language></news:publication>'
        '<news:publication_date>2026-12-01T10:00:00Z</news:publication_date>'
        '<news:title>A story</news:title></news:news></url>\n'
        '<url xmlns:g="http://www.google.com/schemas/sitemap-news/0.9"><loc>http://www.site.example/b</loc>'
        '<lastmod>2026-11</lastmod><g:news><g:publication_date>2026-12-02</g:publication_date></g:news></url>\n'
        '<url><loc>http://www.site.example/c</loc><news:news xmlns:news="urn:other">'
        '<news:publication_date>2026-12-03</news:publication_date></news:news>'
        '<news:publication_date>2026-12-04</news:publication_date></url>\n</urlset>\n')

# Sitemaps that are hard on a reader: a token left unfinished for 1 MiB (a
# comment, a processing instruction, a CDATA section) and elements nested
# 100,000 deep. Each is a whole file of at most 1 MiB with its first byte.
MIB = 1 << 20
sitemap_head = ('<?xml version="1.0" encoding="UTF-8"?>\n<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">\n'
                '<url><loc>http://www.site.example/a</loc></url>\n')
sitemap_tail = '\n<url><loc>http://www.site.example/b</loc></url>\n</urlset>\n'


def long_token(opening, closing):
    room = MIB - 1 - len(sitemap_head) - len(opening) - len(closing) - len(sitemap_tail)
    words = ("the pages of this site, as the site's own tools wrote them " * (room // 59 + 1))[:room]
    return sitemap_head + opening + words + closing + sitemap_tail


hard_sitemaps = {
    "long-comment": long_token("<!--", "-->"),
    "long-pi": long_token("<?note ", "?>"),
    "long-cdata": long_token("<![CDATA[", "]]>"),
    "deep": sitemap_head + "<url>" + "<x>" * 100000 + "</x>" * 100000 + "</url>" + sitemap_tail,
}

# Home pages as the feed tests write them.
feed_pages = {
    "relative": '<html><head><link rel="alternate" type="application/rss+xml" href="feed.xml"></head></html>',
    "cases": ("<HEAD><LINK REL='Alternate' TYPE='application/atom+xml; charset=utf-8' HREF='/atom'>\n"
              '<link type=application/rss+xml href=//feeds.example.net/rss rel="home alternate"/></HEAD>'),
    "references": ('<link rel=alternate type=application/rss+xml href="/f?a=1&amp;b=2#top">'
                   '<link rel=alternate type=application/rss+xml href="/f?a=1&#38;b=2&#x26;c=&#1092;">'),
    "base": '<base href="http://cdn.site.example/x/"><link rel=alternate type=application/rss+xml href=rss>',
    "not-feeds": ("<link rel=stylesheet type=text/css href=/s.css><link rel=alternate type=text/html href=/fr/>"
                  "<link rel=alternate hreflang=de href=/de/><a rel=alternate type=application/rss+xml href=/a>"
                  '<link rel=alternate type=application/rss+xml href="javascript:alert(1)">'
                  '<link rel=alternate type=application/rss+xml href="ftp://site.example/rss">'
                  '<link rel=alternate type=application/rss+xml href="http://user:pw@site.example/rss">'
                  "<link rel=alternate type=application/rss+xml>"),
    "skipped": ("<!-- <link rel=alternate type=application/rss+xml href=/old> -->"
                "<script>var s = '<link rel=alternate type=application/rss+xml href=/js>';</script>"
                "<style>/* <link rel=alternate type=application/rss+xml href=/css> */</style>"
                "<link title=\"a > b\" rel=alternate type=application/rss+xml href=/real>"),
    "off-site": ("<link rel=alternate type=application/rss+xml href=http://169.254.169.254/x>"
                 "<link rel=alternate type=application/rss+xml href=http://other.example/feed>"
                 "<link rel=alternate type=application/rss+xml href=http://www.site.example:6379/r>"
                 "<link rel=alternate type=application/atom+xml href=http://site.example:8080/twin>"),
    "cut": '<link rel=alternate type=application/rss+xml href="/cut',
    # A value of many "&": each one once searched the rest of the value for its ";".
    "ampersands": '<link rel=alternate type=application/rss+xml href="' + "&" * (256 * 1024 - 60) + '">',
}

seeds = {
    "fuzz_reply_header": {
        "length": reply(update_page(names[:3])),
        "chunked": reply(submission, chunked=True),
        "error": reply("no", "500 Internal Server Error"),
        "cut": reply("0123456789")[:-4],
        "two-lengths": "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
    },
    "fuzz_chunked": {
        "two": "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
        "trailer": "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n",
        "huge": "ffffffffffffffff\r\nx\r\n0\r\n\r\n",
    },
    "fuzz_read_back": {
        "page": submission,
        "commas": "a, b,c\r\n d\re\nf ,g",
    },
    "fuzz_page_parsers": {
        "update": update_page(names),
        "submission": submission,
        "unclosed": '<!--gfdtitle="Title<!--gfdlink="http://x.example',
        "site-key": '<!--gfdkey="0a1b2c3d4e5f6789"-->\n<!--gfdkeyfile="0a1b2c3d4e5f6789.txt"-->\n'
                    '<!--gfdkeyurl="https://www.site.example/0a1b2c3d4e5f6789.txt"-->\n' + submission,
        "site-pages": '<!--gfdpages="found=120;due=4;sent=3;unchanged=116;dropped=1;waiting=1;reason=over%20the%20limit;'
                      'retry=2031-01-01 00:02:00 UTC;nositemap=0"-->\n<!--GFDSITEMAPPROBLEM="http://s.example/a.xml: '
                      'not found"-->\n<!--gfdkeyproblem="k.txt holds %22x%22"-->\n' + submission,
    },
    "fuzz_profile_file": {"profile": profile, "short": "\r\n".join(names[:3])},
    "fuzz_settings_file": {"settings": settings, "bad-top": settings.replace("1200", "1,200", 1)},
    "fuzz_request": {
        "typed": "owner@site.example\0www.site.example/a?b=c&d\0Alpha Search\0127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi",
        "odd": "a&b=c d\0http://x/\0A&B=1\0host-only",
        # A CR inside IPv6 brackets once reached the Host line.
        "cr-in-brackets": "\0\0\0[::\r]/",
        "blank-in-brackets": "\0\0\0[:: ]/",
    },
    "fuzz_query": {
        "client": client_query,
        "key": "key&url=http://www.site.example/",
        "local": client_query.replace("www.site.example", "www.localhost"),
        "plus": "submit&email=a+b%40c.example&url=http%3A%2F%2Fs.example%3A443%2F&Engine_1=1&Engine_1=1",
    },
    "fuzz_request_head": {
        "client": "GET /cgi-bin/quillo/quillomat.cgi?" + client_query[:120] + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                  "Connection: close\r\nAccept: */*\r\n\r\n",
        "absolute": "GET http://s.example/x HTTP/1.1\r\nHost: s.example\r\n\r\n",
        "lf": "\nGET / HTTP/1.0\nX: y\n\n",
        "bad": "GET / HTTP/9.9\r\nHost: a\r\nHost: b\r\n x\r\n\r\n",
    },
    "fuzz_engine_answer": {
        "length": "\x07" + reply("ok"),
        "chunked": "\x01" + reply(xmlrpc_ok, chunked=True),
        "interim": "\x20HTTP/1.1 100 Continue\r\n\r\n" + reply("x", "202 Accepted"),
        "close": "\x03HTTP/1.0 200 OK\r\n\r\nuntil the close",
        "retry": "\x05" + "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\nContent-Length: 0\r\n\r\n",
    },
    "fuzz_config": {},
    "fuzz_xmlrpc": {"ok": "\x00" + xmlrpc_ok, "error": "\x00" + xmlrpc_err, "refused": "\x04" + xmlrpc_err,
                    "date": "\x08Wed, 21 Oct 2026 07:28:00 GMT"},
    # The first byte chooses the size of the pieces the file is read in.
    "fuzz_sitemap": {
        "urlset": "\x03" + urlset,
        "index": "\x05" + sitemap_index,
        "gzip": b"\x04" + gzip.compress(urlset.encode(), mtime=0),
        "gzip-twice": b"\x06" + gzip.compress(gzip.compress(sitemap_index.encode(), mtime=0), mtime=0),
        "entities": "\x07" + entities,
        "prefixed": "\x01" + prefixed,
        "news": "\x04" + news,
        "html": "\x02<html><body>Not found</body></html>",
    },
    # The first byte: twice compressed when odd, and the size of the pieces.
    "fuzz_sitemap_gzip": {"urlset": "\x02" + urlset, "index-twice": "\x05" + sitemap_index,
                          "cut": "\x04" + urlset[: len(urlset) // 2],
                          # Once read differently as the bytes were cut: not UTF-8 in a loc.
                          "not-utf8": b"\x02" + urlset.encode().replace(b"other.example", b"\xd1\x90\x8b\x97")},
    "fuzz_robots": {
        # A value ending in NEL, which ASCII trimming leaves on: no address.
        "nel": b"User-agent: *\nSitemap: https://www.site.example/s.xml\xc2\x85\n",
        "plain": "User-agent: *\nDisallow: /private/\nSitemap: https://www.site.example/sitemap_index.xml\n",
        "mixed": "# robots\r\nSITEMAP : /a.xml # news\r\nsitemap:/b.xml.gz\r\nSitemap:\r\nSitemap: /a.xml\r\n",
        "none": "User-agent: *\nDisallow:\n",
    },
    # The file, the agent and the path, apart at NUL bytes.
    "fuzz_robots_rules": {
        "nested": "User-agent: *\nDisallow: /shop\nAllow: /shop/public\nDisallow: /*.php$\n"
                  "\0*\0/shop/public/a.php",
        "agent": "User-agent: quillomat\nUser-agent: b\nDisallow: /a%2fb\n\nUser-agent: *\nAllow: /\n"
                 "\0quillomat/1.0\0/a%2Fb?x",
        "stars": "/*a*b*c$\nUser-agent: *\rDisallow: /*a*b*c$\r\0*\0/xaybzc",
        "bom": "\xef\xbb\xbfUSER-AGENT:*\nDISALLOW:/%7Euser # no\n\0\0/~user",
    },
    # The head, the agent, X-Robots-Tag, Link and ETag, apart at NUL bytes.
    "fuzz_page_head": {
        "meta": "<html><head><!-- <meta name=robots content=noindex> --><META CONTENT='index, NoIndex' "
                "NAME='Robots'/><title>t</title></head><body>\0*\0nofollow\0\0\"v1\"",
        "canonical": "<head><base href=/x/><link href='page' rel=\"alternate canonical\"></head>"
                     "\0quillomat\0otherbot: noindex, quillomat: none\0</a>; rel=preload, </b>; rel=canonical"
                     "\0W/\"a\"",
        "entities": "<head><meta name=&#114;obots content=\"no&#x69;ndex\"><script>'<link rel=canonical "
                    "href=/s>'</script></head>\0*\0\0<https://s.example/a/page>; rel=\"canonical\"\0",
    },
}

# The hard sitemaps plain, read in pieces of 4096 bytes, and gzip-compressed
# (small), read whole; the gzip target takes compressed input as it is.
for name, text in hard_sitemaps.items():
    seeds["fuzz_sitemap"][name] = "\x06" + text
    seeds["fuzz_sitemap"][name + ".gz"] = b"\x07" + gzip.compress(text.encode(), mtime=0)
    seeds["fuzz_sitemap_gzip"][name + ".gz"] = b"\x1a" + gzip.compress(text.encode(), mtime=0)
# A comment of 32 MiB from a 32 KB file: rescanned at every step of the XML
# reader, it held the service for many seconds.
seeds["fuzz_sitemap"]["long-comment-32m.gz"] = b"\x07" + gzip.compress(
    (sitemap_head + "<!--" + "x" * (32 * MIB) + "-->" + sitemap_tail).encode(), mtime=0, compresslevel=9)

seeds["fuzz_feeds"] = feed_pages

for conf in ("sample.conf", "loopback.conf"):
    with open(os.path.join(ROOT, "service", conf), encoding="utf-8") as f:
        seeds["fuzz_config"][conf.replace(".conf", "")] = f.read()

shutil.rmtree(CORPUS, ignore_errors=True)
for target, files in seeds.items():
    os.makedirs(os.path.join(CORPUS, target))
    for name, text in files.items():
        with open(os.path.join(CORPUS, target, name), "wb") as f:
            if isinstance(text, bytes):
                f.write(text)
            else:
                f.write(text.encode("latin-1") if all(ord(c) < 256 for c in text) else text.encode("utf-8"))
