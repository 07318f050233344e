// The scenes of reminders, screen regions, reading aloud, the agent,
// providers, the avatar, search, page reading, desktop actions and memory.
#include <cmath>
#include <cstdint>

#include "app/guides/demos/demo_scenes.h"

namespace velmo::demo {

namespace {

Node reminder(const Inputs& in, const QString& title, const QString& due, double from) {
  Node ring = box(QSizeF(13, 13));
  ring.under.push_back(ringInside(in.ink(0.3), 1.2));
  std::vector<Node> row{std::move(ring), label(title, font(12), in.ink()), spacer()};
  if (!due.isEmpty()) {
    Node when = label(due, font(10), in.signal());
    when.tag = "reminder.due";
    row.push_back(std::move(when));
  }
  Node n = hstack(8, std::move(row));
  n.opacity = appear(in.p, from);
  n.tag = "reminder";
  return n;
}

Node caps(const QString& text, double opacity, const Inputs& in) {
  return label(text, font(9, QFont::DemiBold, 1), in.ink(opacity));
}

}  // namespace

Node remindersDemo(const Inputs& in) {
  const double p = in.p;
  Node lastTime = caps(QStringLiteral("LAST TIME"), 0.5, in);
  lastTime.padding = QMarginsF(0, 4, 0, 0);
  Node meeting = vstack(Align::leading, 6,
                        {caps(QStringLiteral("IN 2 MIN"), 0.5, in),
                         label(QStringLiteral("Weekly sync"), font(15, QFont::Light), in.ink()),
                         label(QStringLiteral("With Mirel and Tovan"), font(11), in.ink(0.5)), std::move(lastTime),
                         label(QStringLiteral("· Mirel: update the docs"), font(11), in.ink(0.75))});
  padded(meeting, 12);
  meeting.width = 250;
  meeting.frameAlign = Align::leading;
  meeting.under.push_back(softShadow(12, black(0.1), 8, QPointF(0, 3)));
  meeting.under.push_back(roundedFill(12, in.paper()));
  meeting.opacity = appear(p, 0.02);
  meeting.tag = "reminders.meeting";

  const Inputs white = onWhite(in);
  Node list = vstack(Align::leading, 8,
                     {reminder(white, QStringLiteral("Send the release notes"), QStringLiteral("Fri"), 0.45),
                      reminder(white, QStringLiteral("Update the docs"), QStringLiteral("Thu"), 0.55),
                      reminder(white, QStringLiteral("Book a demo"), {}, 0.65)});
  padded(list, 12);
  list.width = 250;
  list.frameAlign = Align::leading;
  list.under.push_back(roundedFill(12, Qt::white));
  list.tag = "reminders.card";
  Node heading = caps(QStringLiteral("REMINDERS"), 0.4, in);
  heading.offset = QPointF(12, -16);
  Node card = zstack(Align::leading, {std::move(list), std::move(heading)});
  card.opacity = appear(p, 0.38);
  card.tag = "reminders.list";
  return vstack(Align::center, 16, {std::move(meeting), std::move(card)});
}

Node regionDemo(const Inputs& in) {
  const double p = in.p;
  const Inputs white = onWhite(in);
  const double s = clamp01((p - 0.15) / 0.3);
  Node chart = box(QSizeF(300, 52));
  chart.under.push_back(roundedFill(6, white.ink(0.08)));
  Node caption = lines(white, {140, 90});
  caption.offset = QPointF(12, 0);
  Node chartBlock = zstack(Align::leading, {std::move(chart)});
  {
    // The caption sits over the chart's leading side, centred vertically.
    const QSizeF captionSize = measure(caption);
    caption.offset = QPointF(12, (52 - captionSize.height()) / 2);
    chartBlock.children.push_back(std::move(caption));
  }
  Node page = vstack(Align::leading, 10, {std::move(chartBlock), lines(white, {280, 260, 200})});
  padded(page, 14);
  Node screen = zstack(Align::leading, {std::move(page)});
  screen.width = 330;
  screen.height = 130;
  screen.frameAlign = Align::leading;
  screen.under.push_back(roundedFill(12, Qt::white));
  screen.over.push_back(borderInside(12, white.ink(0.08), 0.5));
  if (p > 0.12) {
    Deco selection;
    selection.kind = DemoItem::Kind::dashed;
    selection.relative = true;
    selection.rect = QRectF(10, 10, 6 + 300 * s, 6 + 66 * s);
    selection.fill = in.accentAt(0.08);
    selection.border = white.ink();
    selection.borderWidth = 1;
    selection.tag = "selection";
    screen.over.push_back(std::move(selection));
  }
  screen.tag = "region.screen";
  // A top-leading content in a fixed frame.
  Node framed = vstack(Align::leading, 0, {std::move(screen)});

  Node below;
  if (!in.ask) {
    Node button = chip(QStringLiteral("Ask Velmo"), font(11, QFont::Medium), in.onInk(), in.onInk(0.16), 8, 3);
    below = darkPill(in, {symbol(QStringLiteral("doc.on.clipboard"), 12, in.onInk()),
                          label(QStringLiteral("Copied 24 words"), font(12), in.onInk()), std::move(button)});
    below.opacity = appear(p, 0.55);
  } else {
    below = velmoPanel(in, typed(QStringLiteral("What does this chart show?"), (p - 0.6) / 0.25), 0,
                       QStringLiteral("Screen area"));
    below.opacity = appear(p, 0.52);
  }
  return vstack(Align::center, 14, {std::move(framed), std::move(below)});
}

Node readAloudDemo(const Inputs& in) {
  Node stop = zstack(Align::center, {symbol(QStringLiteral("stop.fill"), 7, Qt::white)});
  stop.width = 20;
  stop.height = 20;
  stop.under.push_back(circleFill(in.signal()));
  Node player = hstack(8, {std::move(stop), label(QStringLiteral("Reading aloud"), font(12), in.ink(0.7)),
                           bars(in.t, true, 12, in.signal())});
  player.padding = QMarginsF(4, 0, 12, 0);
  player.height = 28;
  player.under.push_back(capsuleFill(in.signal(0.1)));
  player.opacity = appear(in.p, 0.15);
  player.tag = "player";
  return vstack(Align::leading, 16, {lines(in, {280, 250, 270, 160}), std::move(player)});
}

Node agentDemo(const Inputs& in) {
  const double p = in.p;
  Node approval = approvalCard(in, QStringLiteral("Move 14 screenshots into Downloads/Screenshots?"), p > 0.6);
  approval.opacity = appear(p, 0.25);
  Node pill = darkPill(in, {symbol(QStringLiteral("checkmark"), 12, in.onInk()),
                            label(QStringLiteral("Done: 14 files moved"), font(12), in.onInk())});
  pill.opacity = appear(p, 0.68);
  return vstack(Align::center, 14,
                {velmoPanel(in, QStringLiteral("Tidy my Downloads folder")), std::move(approval), std::move(pill)});
}

Node providersDemo(const Inputs& in) {
  static const QString names[] = {QStringLiteral("ChatGPT plan"), QStringLiteral("OpenAI key"),
                                  QStringLiteral("OpenRouter"), QStringLiteral("Local model")};
  const int active = static_cast<int>(std::floor(in.p * 4)) % 4;
  std::vector<Node> rows;
  for (int i = 0; i < 4; ++i) {
    // 1 while the row is active, sprung between looks.
    const double on = in.animated("providers.row" + std::to_string(i), i == active ? 1 : 0, Curve::spring(0.35, 0.8));
    const double mix = std::clamp(on, 0.0, 1.0);
    // The active row is white in both looks: its name takes the light ink.
    Node name = label(names[i], font(14, mix >= 0.5 ? QFont::Medium : QFont::Normal),
                      mix >= 0.5 ? onWhite(in).ink() : in.ink());
    name.tag = mix >= 0.5 ? "provider.active" : "provider";
    std::vector<Node> row{std::move(name), spacer()};
    if (i == 3) row.push_back(label(QStringLiteral("on this computer"), font(11), in.ink(0.5)));
    Node dot = box(QSizeF(8, 8));
    const QColor off = in.ink(0.12);
    const QColor lit = in.signal();
    dot.under.push_back(circleFill(QColor::fromRgbF(
        float(off.redF() + (lit.redF() - off.redF()) * mix), float(off.greenF() + (lit.greenF() - off.greenF()) * mix),
        float(off.blueF() + (lit.blueF() - off.blueF()) * mix),
        float(off.alphaF() + (lit.alphaF() - off.alphaF()) * mix))));
    row.push_back(std::move(dot));
    Node n = hstack(8, std::move(row));
    n.padding = QMarginsF(14, 0, 14, 0);
    n.width = 290;
    n.height = 40;
    const QColor idle = in.ink(0.04);
    n.under.push_back(softShadow(10, black(0.08 * mix), 6, QPointF(0, 2)));
    n.under.push_back(roundedFill(
        10, QColor::fromRgbF(float(idle.redF() + (1 - idle.redF()) * mix), float(idle.greenF() + (1 - idle.greenF()) * mix),
                             float(idle.blueF() + (1 - idle.blueF()) * mix),
                             float(idle.alphaF() + (1 - idle.alphaF()) * mix))));
    n.tag = "provider.row";
    rows.push_back(std::move(n));
  }
  return vstack(Align::center, 10, std::move(rows));
}

Mood avatarMood(double t) {
  static constexpr Mood moods[] = {Mood::happy, Mood::thinking, Mood::attentive, Mood::delighted};
  // Seconds since 2001 over 1.6 outgrow an int.
  return moods[static_cast<std::int64_t>(std::floor(t / 1.6)) % 4];
}

QString avatarCaption(Mood mood) {
  switch (mood) {
    case Mood::thinking: return QStringLiteral("Thinking");
    case Mood::attentive: return QStringLiteral("Listening");
    case Mood::delighted: return QStringLiteral("Done!");
    default: return QStringLiteral("Ready");
  }
}

Node avatarDemo(const Inputs& in) {
  Node canvas = box(QSizeF(150, 150));
  Deco art;
  art.kind = DemoItem::Kind::avatar;
  art.mood = avatarMood(in.t);
  art.time = in.t;
  art.sinceChange = std::fmod(in.t, 1.6);
  art.character = in.character;
  art.cell = 3.5;
  art.tag = "avatar";
  canvas.under.push_back(art);
  Node caption = label(avatarCaption(art.mood), font(12), in.ink(0.55));
  caption.tag = "avatar.caption";
  return vstack(Align::center, 4, {std::move(canvas), std::move(caption)});
}

namespace {

Node result(const Inputs& in, const QString& kind, const QString& title, const QString& snippet, double from) {
  std::vector<Node> rows{caps(kind, 0.45, in), label(title, font(13, QFont::Medium), in.ink())};
  if (!snippet.isEmpty()) rows.push_back(label(snippet, font(11.5), in.ink(0.6)));
  Node n = vstack(Align::leading, 2, std::move(rows));
  n.padding = QMarginsF(4, 0, 4, 0);
  n.opacity = appear(in.p, from);
  n.tag = "result";
  return n;
}

// A typed line that keeps its height while nothing is typed yet.
QString typedLine(const QString& text, double fraction) {
  const QString shown = typed(text, fraction);
  return shown.isEmpty() ? QStringLiteral(" ") : shown;
}

}  // namespace

Node searchDemo(const Inputs& in) {
  const double p = in.p;
  const Inputs white = onWhite(in);
  Node query = label(typedLine(QStringLiteral("login decision"), (p - 0.05) / 0.25), font(16, QFont::Light), white.ink());
  query.tag = "search.query";
  Node field = hstack(10, {symbol(QStringLiteral("magnifyingglass"), 16, white.ink(0.5)), std::move(query), spacer()});
  padded(field, 12);
  field.under.push_back(roundedFill(12, Qt::white));
  Node n = vstack(
      Align::leading, 10,
      {std::move(field),
       result(in, QStringLiteral("MEETINGS"), QStringLiteral("Weekly sync · Oct 14"),
              QStringLiteral("…we decided to drop the old sign-in page…"), 0.35),
       result(in, QStringLiteral("CHATS"), QStringLiteral("Login redesign · Oct 9"),
              QStringLiteral("…keep magic links, remove passwords…"), 0.45),
       result(in, QStringLiteral("FILES"), QStringLiteral("Login spec.pdf · ~/Documents"), {}, 0.55)});
  n.width = 320;
  return n;
}

Node pageDemo(const Inputs& in) {
  const double p = in.p;
  Node browser = miniWindow(in, QStringLiteral("Firefox — The long article"), lines(onWhite(in), {260, 240, 270, 230, 250, 180}),
                            320, 130);
  Node pageChip = hstack(5, {symbol(QStringLiteral("safari"), 10, in.ink(0.6)),
                             label(QStringLiteral("example.com"), font(10), in.ink(0.6))});
  pageChip.opacity = appear(p, 0.15);
  pageChip.tag = "page.chip";
  Node question = label(typedLine(QStringLiteral("Summarize this in three bullets"), (p - 0.25) / 0.25),
                        font(14, QFont::Light), in.ink());
  question.tag = "page.question";
  std::vector<Node> rows{std::move(pageChip), std::move(question)};
  if (p > 0.58) {
    Node answer = lines(in, {210, 190, 150});
    answer.opacity = appear(p, 0.58);
    answer.tag = "page.answer";
    rows.push_back(std::move(answer));
  }
  Node panel = vstack(Align::leading, 10, std::move(rows));
  padded(panel, 14);
  panel.width = 280;
  panel.frameAlign = Align::leading;
  panel.under.push_back(softShadow(16, black(0.12), 10, QPointF(0, 4)));
  panel.under.push_back(roundedFill(16, in.paper()));
  panel.opacity = appear(p, 0.08);
  panel.tag = "page.panel";
  return vstack(Align::center, 14, {std::move(browser), std::move(panel)});
}

Node macActionsDemo(const Inputs& in) {
  const double p = in.p;
  Node approval = approvalCard(in, QStringLiteral("Add “Lunch with Tovan” to Calendar, Fri 12:00"), p > 0.55);
  approval.opacity = appear(p, 0.3);
  const Inputs white = onWhite(in);
  Node event = hstack(8, {symbol(QStringLiteral("calendar"), 12, in.signal()),
                          vstack(Align::leading, 1,
                                 {label(QStringLiteral("Lunch with Tovan"), font(12, QFont::Medium), white.ink()),
                                  label(QStringLiteral("Friday · 12:00–13:00"), font(11), white.ink(0.55))})});
  padded(event, 10);
  event.width = 260;
  event.frameAlign = Align::leading;
  event.under.push_back(roundedFill(10, Qt::white));
  event.opacity = appear(p, 0.65);
  event.tag = "event";
  return vstack(Align::center, 12,
                {velmoPanel(in, typed(QStringLiteral("Add lunch with Tovan on Friday at 12"), (p - 0.02) / 0.23)),
                 std::move(approval), std::move(event)});
}

Node memoryDemo(const Inputs& in) {
  const double p = in.p;
  Node pill = darkPill(in, {symbol(QStringLiteral("brain"), 12, in.onInk()),
                            label(QStringLiteral("Remembered: Mirel is your manager"), font(12), in.onInk())});
  pill.opacity = appear(p, 0.3);
  Node last = label(QStringLiteral("Hi Mirel, here's where things stand…"), font(12), in.ink(0.7));
  last.opacity = appear(p, 0.7);
  last.tag = "memory.reply";
  Node later = vstack(Align::leading, 6,
                      {caps(QStringLiteral("LATER"), 0.45, in),
                       label(QStringLiteral("“Draft an update for my manager”"), font(13, QFont::Light), in.ink()),
                       std::move(last)});
  later.width = 280;
  later.frameAlign = Align::leading;
  later.opacity = appear(p, 0.5);
  later.tag = "memory.later";
  return vstack(Align::center, 16,
                {velmoPanel(in, typed(QStringLiteral("Remember that Mirel is my manager"), (p - 0.02) / 0.23)),
                 std::move(pill), std::move(later)});
}

}  // namespace velmo::demo
