function [id, message] = caught_identifier(f)
% Calls f() and returns the identifier and message of the error it raises;
% an empty id if it raises none.
  id = '';
  message = '';
  try
    f();
  catch err
    id = err.identifier;
    message = err.message;
  end
end
