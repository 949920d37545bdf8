// Shared by the test pages: results go back to the test's server.
function report(kind, data) {
  data.kind = kind;
  var request = new XMLHttpRequest();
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
