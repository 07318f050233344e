// The scenes of asking, rewriting a selection, dictating, snippets, the
// dictionary and meetings.
#include <cmath>
#include <cstdint>

#include "app/guides/demos/demo_scenes.h"

namespace velmo::demo {

Node askDemo(const Inputs& in) {
  const double p = in.p;
  const bool down = p > 0.08 && p < 0.2;
  // The default open shortcut, whatever the user has set.
  Node keys = hstack(8, {keyCap(in, "ask.alt", QStringLiteral("Alt"), down),
                         keyCap(in, "ask.space", QStringLiteral("Space"), down, true)});
  const double m = appear(p, 0.18);
  Node panel = velmoPanel(in, typed(QStringLiteral("What changed in this release?"), (p - 0.25) * 4),
                          clamp01((p - 0.55) / 0.2));
  panel.opacity = m;
  panel.offset = QPointF(0, (1 - m) * 10);
  return vstack(Align::center, 18, {std::move(keys), std::move(panel)});
}

Node selectionDemo(const Inputs& in) {
  const double p = in.p;
  Node mail = miniWindow(in, QStringLiteral("Mail"), lines(onWhite(in), {240, 210, 250, 140}, {1, 2}, clamp01((p - 0.05) / 0.15)),
                         320, 120);
  std::vector<Node> chips;
  const QString names[] = {QStringLiteral("Improve"), QStringLiteral("Translate"), QStringLiteral("Explain")};
  for (int i = 0; i < 3; ++i) {
    const bool chosen = i == 0 && p > 0.55;
    Node c = chosen ? chip(names[i], font(12, QFont::DemiBold), in.onInk(), in.ink(), 10, 5)
                    : chip(names[i], font(12), in.ink(0.75), in.ink(0.07), 10, 5);
    c.opacity = appear(p, 0.3 + 0.06 * i);
    c.tag = chosen ? "chip.chosen" : "chip";
    chips.push_back(std::move(c));
  }
  Node pill = darkPill(in, {symbol(QStringLiteral("checkmark"), 12, in.onInk()),
                            label(QStringLiteral("Replaced"), font(12), in.onInk())});
  pill.opacity = appear(p, 0.68);
  return vstack(Align::center, 16, {std::move(mail), hstack(6, std::move(chips)), std::move(pill)});
}

Node dictateDemo(const Inputs& in) {
  const double p = in.p;
  const QString said = p > 0.62 ? typed(QStringLiteral("running 5 min late, see you soon 👍"), (p - 0.62) / 0.18)
                                : QString();
  const Inputs white = onWhite(in);
  Node text = label(said, font(13), white.ink());
  text.tag = "dictate.text";
  Node cursor = box(QSizeF(1.5, 15));
  cursor.under.push_back(roundedFill(0, white.ink()));
  cursor.opacity = std::sin(6 * in.t) > 0 ? 1 : 0;
  cursor.tag = "cursor";
  Node line = hstack(0, {std::move(text), std::move(cursor), spacer()});
  Node slack = miniWindow(in, QStringLiteral("Slack"), std::move(line), 320, 90);

  Node key = keyCap(in, "dictate.key", in.dictationKey, p > 0.1 && p < 0.5, true);

  std::vector<Node> content;
  if (p < 0.5) {
    Node dot = box(QSizeF(6, 6));
    dot.under.push_back(circleFill(in.signal()));
    content.push_back(std::move(dot));
    content.push_back(bars(in.t, true, 14, in.signal()));
  } else {
    content.push_back(bars(in.t, true, 10, in.onInk(0.35)));
    content.push_back(label(QStringLiteral("Polishing"), font(12), in.onInk(0.8)));
  }
  Node pill = darkPill(in, std::move(content));
  pill.opacity = in.animated("dictate.pill", p > 0.12 && p < 0.62 ? 1 : 0, Curve::easeOut(0.2));
  return vstack(Align::center, 16, {std::move(slack), std::move(key), std::move(pill)});
}

Node snippetDemo(const Inputs& in) {
  const double p = in.p;
  const Inputs white = onWhite(in);
  const double swap = in.animated("snippet.swap", p < 0.45 ? 0 : 1, Curve::easeOut(0.25));
  std::vector<Node> swapped;
  if (swap < 1) {
    Node trigger = label(typed(QStringLiteral(";sig"), (p - 0.15) / 0.23), monoFont(13), white.ink());
    trigger.opacity = 1 - swap;
    trigger.tag = "snippet.trigger";
    swapped.push_back(std::move(trigger));
  }
  if (swap > 0) {
    const QString name = in.fullName.isEmpty() ? QStringLiteral("Ardo") : in.fullName;
    Node signature = label(QStringLiteral("Best regards,\n") + name, font(13), white.ink());
    signature.opacity = swap;
    signature.tag = "snippet.signature";
    swapped.push_back(std::move(signature));
  }
  Node body = vstack(Align::leading, 4, {label(QStringLiteral("Thanks for the update!"), font(13), white.ink(0.8)),
                                         zstack(Align::leading, std::move(swapped))});
  Node full = hstack(0, {std::move(body), spacer()});
  Node mail = miniWindow(in, QStringLiteral("Mail"), std::move(full), 320, 120);
  std::vector<Node> triggers;
  for (const QString& name : {QStringLiteral(";date"), QStringLiteral(";sig"), QStringLiteral(";reply")}) {
    const bool lit = name == QStringLiteral(";sig") && p > 0.38;
    Node c = chip(name, monoFont(12), lit ? in.onInk() : in.ink(0.7), lit ? in.ink() : in.ink(0.07), 9, 4);
    c.tag = lit ? "chip.lit" : "chip";
    triggers.push_back(std::move(c));
  }
  return vstack(Align::center, 18, {std::move(mail), hstack(8, std::move(triggers))});
}

namespace {

Node styleRow(const Inputs& in, const QString& app, const QString& sample, double from) {
  Node name = label(app.toUpper(), font(9, QFont::DemiBold, 1), in.ink(0.45));
  name.width = 64;
  name.frameAlign = Align::leading;
  Node text = label(sample, app == QStringLiteral("Terminal") ? monoFont(12) : font(12), in.ink(0.8));
  text.tag = "style.sample";
  Node row = hstack(10, {std::move(name), std::move(text)});
  row.opacity = appear(in.p, from);
  return row;
}

Node transcriptLine(const Inputs& in, const QString& speaker, const QString& text, double from) {
  Node who = label(speaker, font(9, QFont::DemiBold, 1), in.ink(speaker == QStringLiteral("YOU") ? 0.8 : 0.45));
  Node said = label(text, font(13), in.ink(0.85));
  said.tag = "transcript.line";
  Node line = vstack(Align::leading, 2, {std::move(who), std::move(said)});
  line.opacity = appear(in.p, from);
  return line;
}

}  // namespace

Node dictionaryDemo(const Inputs& in) {
  const double p = in.p;
  std::vector<Node> words;
  for (const QString& word : {QStringLiteral("Velmo"), QStringLiteral("Kubernetes"), QStringLiteral("Ardo")}) {
    words.push_back(chip(word, font(12), in.ink(), in.ink(0.07), 10, 4));
  }
  const double swap = in.animated("dictionary.swap", p > 0.42 ? 1 : 0, Curve::easeOut(0.25));
  Node misheard = label(QStringLiteral("Belmo"), font(15), in.ink());
  if (p > 0.3) misheard.strike = in.signal();
  misheard.opacity = 1 - swap;
  misheard.tag = "dictionary.misheard";
  Node corrected = label(QStringLiteral("Velmo"), font(15, QFont::DemiBold), in.ink());
  corrected.opacity = swap;
  corrected.tag = "dictionary.corrected";
  Node sentence = hstack(6, {label(QStringLiteral("Send it to"), font(15), in.ink()),
                             zstack(Align::center, {std::move(misheard), std::move(corrected)}),
                             label(QStringLiteral("by Friday."), font(15), in.ink())});
  Node styles = vstack(
      Align::leading, 8,
      {styleRow(in, QStringLiteral("Slack"), QStringLiteral("sounds good, see you at 3 👍"), 0.5),
       styleRow(in, QStringLiteral("Mail"), QStringLiteral("That sounds good. I'll see you at 3 pm."), 0.62),
       styleRow(in, QStringLiteral("Terminal"), QStringLiteral("git commit -m \"fix login\""), 0.74)});
  return vstack(Align::center, 18, {hstack(6, std::move(words)), std::move(sentence), std::move(styles)});
}

Node meetingDemo(const Inputs& in) {
  const double p = in.p;
  // Seconds since 2001 times 1.2 outgrow an int.
  const auto speaker = static_cast<std::int64_t>(std::floor(in.t * 1.2)) % 3;
  std::vector<Node> people;
  for (int i = 0; i < 3; ++i) {
    Node face = box(QSizeF(38, 38));
    face.under.push_back(circleFill(in.ink(i == 0 ? 0.75 : 0.18)));
    face.tag = "participant";
    if (p > 0.3 && i == speaker) {
      face.over.push_back(ringInside(in.signal(), 2));
      face.over.back().tag = "ring";
    }
    people.push_back(std::move(face));
  }
  const int phase = p < 0.3 ? 0 : (p < 0.66 ? 1 : 2);
  std::vector<Node> cards;
  for (int card = 0; card < 3; ++card) {
    const double shown = in.animated("meeting.card" + std::to_string(card), phase == card ? 1 : 0, Curve::easeOut(0.3));
    if (shown <= 0) continue;
    Node n;
    if (card == 0) {
      Node button = chip(QStringLiteral("Take notes"), font(11, QFont::Medium), in.onInk(), in.ink(p > 0.2 ? 0.75 : 1),
                         10, 5);
      button.tag = "take-notes";
      n = vstack(Align::leading, 6,
                 {label(QStringLiteral("CALL IN ZOOM"), font(9, QFont::DemiBold, 1), in.ink(0.5)),
                  label(QStringLiteral("Take notes for this call?"), font(14, QFont::Light), in.ink()),
                  hstack(8, {spacer(), std::move(button)})});
      padded(n, 12);
      n.width = 250;
      n.under.push_back(softShadow(12, black(0.1), 8, QPointF(0, 3)));
      n.under.push_back(roundedFill(12, in.paper()));
      n.opacity = appear(p, 0.04);
      n.tag = "meeting.notice";
    } else if (card == 1) {
      n = vstack(Align::leading, 7,
                 {transcriptLine(in, QStringLiteral("OTHERS"), QStringLiteral("The release is planned for Friday."), 0.32),
                  transcriptLine(in, QStringLiteral("YOU"), QStringLiteral("I'll update the docs by Thursday."), 0.42),
                  transcriptLine(in, QStringLiteral("OTHERS"), QStringLiteral("Great, let's drop the old login page."),
                                 0.52)});
      n.width = 290;
      n.frameAlign = Align::leading;
      n.tag = "meeting.transcript";
    } else {
      Node actions = label(QStringLiteral("Action items"), font(13, QFont::DemiBold), in.ink());
      actions.padding = QMarginsF(0, 4, 0, 0);
      n = vstack(Align::leading, 6,
                 {label(QStringLiteral("Summary"), font(13, QFont::DemiBold), in.ink()),
                  label(QStringLiteral("· Release on Friday"), font(12), in.ink()),
                  label(QStringLiteral("· Old login page removed"), font(12), in.ink()), std::move(actions),
                  label(QStringLiteral("· You: update the docs (Thursday)"), font(12), in.ink())});
      padded(n, 14);
      n.width = 290;
      n.frameAlign = Align::leading;
      n.under.push_back(roundedFill(12, in.ink(0.05)));
      n.opacity = appear(p, 0.66);
      n.tag = "meeting.summary";
    }
    n.opacity *= shown;
    cards.push_back(std::move(n));
  }
  return vstack(Align::center, 14, {hstack(10, std::move(people)), zstack(Align::center, std::move(cards))});
}

}  // namespace velmo::demo
