// Shared by the test pages: results go back to the test's server; `done`,
// when given, is called once the server has answered.
function report(kind, data, done) {
  data.kind = kind;
  var request = new XMLHttpRequest();
  if (done) request.onloadend = done;
  request.open('POST', '/report', true);
  request.setRequestHeader('Content-Type', 'application/json');
  request.send(JSON.stringify(data));
}
function rectOf(element) {
  var r = element.getBoundingClientRect();
  return {x: r.left, y: r.top, width: r.width, height: r.height,
          innerWidth: window.innerWidth, innerHeight: window.innerHeight};
}
function attempt(f) {
  try {
    var value = f();
    return {value: value === undefined ? '<undefined>' : value};
  } catch (e) {
    return {error: e.name};
  }
}
