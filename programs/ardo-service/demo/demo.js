// Shared by the demo pages: talking to ardo-service and showing each step.
var ardoDemo = (function () {
  var steps = [];

  function post(path, body) {
    // Synchronous on purpose: each step of the road waits for the last one.
    var request = new XMLHttpRequest();
    request.open('POST', path, false);
    request.setRequestHeader('Content-Type', 'application/json');
    request.send(JSON.stringify(body || {}));
    var answer = {};
    try { answer = JSON.parse(request.responseText); } catch (e) {}
    answer.httpStatus = request.status;
    return answer;
  }

  function show(text, good, detail) {
    var list = document.getElementById('steps-list');
    var item = document.createElement('li');
    item.className = good ? 'ok' : 'failed';
    item.textContent = text + ': ' + (good ? 'done' : 'FAILED') + (detail ? ' (' + detail + ')' : '');
    list.appendChild(item);
  }

  // One step: its name, what it did in plain words, whether it went well.
  function step(name, words, good, detail) {
    steps.push(name + (good ? ' ok' : ' FAILED'));
    show(words, good, detail);
    return good;
  }

  // The window title carries the outcome for whoever drives the browser.
  function finish(verdict, good) {
    var line = document.createElement('div');
    line.className = 'verdict';
    line.textContent = verdict;
    document.getElementById('steps').appendChild(line);
    document.title = 'Ardo demo: ' + (good ? 'road complete' : 'road FAILED') + ' | ' +
                     steps.join(' | ');
  }

  function query(name) {
    var match = new RegExp('[?&]' + name + '=([^&]*)').exec(location.search);
    return match ? decodeURIComponent(match[1]) : '';
  }

  return {post: post, step: step, finish: finish, query: query, steps: steps};
})();
